/*
 * Starts a thread against one place of the process's allowance and returns that place when the
 * work ends or the thread cannot start.
 */
#include "sdk/core/AllowedThread.h"

#include "sdk/startup/ThreadAllowance.h"

#include <cerrno>
#include <system_error>

namespace Quorvane::Threading
{
	std::thread startAllowedThread(std::function<void()> work)
	{
		if (!quorvaneTakeThread())
			throw std::system_error(EAGAIN, std::generic_category(), "no thread left in the process's allowance");
		try
		{
			return std::thread(
				[work = std::move(work)]
				{
					struct GiveBack
					{
						~GiveBack() { quorvaneGiveBackThread(); }
					} giveBack;
					work();
				});
		}
		catch (...)
		{
			// The thread never ran, so its GiveBack guard cannot return the place.
			quorvaneGiveBackThread();
			throw;
		}
	}
}
