#pragma once
// Algorithms whose result the command line can never obtain: they work only in their panel or a
// view, take their input from a view, or need data no file reader makes; and algorithms that
// compute from the command line only when given what their panel otherwise collects.

#include <string>

namespace Quorvane::Host
{
	/// Why the host cannot give a result of algorithm `id`; empty when it can run it.
	std::string whyNotRunnableFromHost(const std::string& id);
	/// What algorithm `id` needs from the command line that it was not given (`withLabelMap`:
	/// whether a label map is among the inputs), as words to follow its id; empty when nothing.
	std::string whatHostRunNeeds(const std::string& id, bool withLabelMap);
}
