#pragma once
// Algorithms whose result the command line can never obtain: they work only in their panel or a
// view, take their input from a view, or need data no file reader makes.

#include <string>

namespace Quorvane::Host
{
	/// Why the host cannot give a result of algorithm `id`; empty when it can run it.
	std::string whyNotRunnableFromHost(const std::string& id);
}
