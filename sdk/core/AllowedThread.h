#pragma once
// A thread of the process's own pools and workers, started within the process's thread allowance
// (see sdk/startup/ThreadAllowance.h): under a limit on the user's threads it leaves the threads
// of the OpenMP teams, OpenCV and the graphics driver their room.

#include <functional>
#include <thread>

namespace Quorvane::Threading
{
	/// Starts a thread running `work`; its place in the allowance is given back when `work` ends.
	/// Throws std::system_error when the allowance has no thread left or the thread cannot start.
	std::thread startAllowedThread(std::function<void()> work);
}
