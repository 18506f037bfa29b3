#pragma once
// Named moments of reading and writing at which a process can be held, so that a test (or a
// developer) can act on it at exactly that moment: a signal in the middle of a write, a folder
// removed while inputs are read.

#include <string_view>

namespace Quorvane
{
	/// Stops the process (SIGSTOP) the first time it passes `moment` when the environment variable
	/// QUORVANE_HOLD_AT names that moment; does nothing otherwise. The moments are "input-read" (an
	/// image file is about to be read) and "part-file" (a file's part file was just created,
	/// before its bytes are written).
	void holdIfAsked(std::string_view moment);
}
