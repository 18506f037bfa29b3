#pragma once
// CPU affinity of the calling thread for tests that stand for a process limited to fewer cores.

#include <sched.h>

namespace Quorvane::Test
{
	/// The first core of `cores` alone.
	inline cpu_set_t firstCoreOf(const cpu_set_t& cores)
	{
		cpu_set_t one;
		CPU_ZERO(&one);
		for (int c = 0; c < CPU_SETSIZE; ++c)
			if (CPU_ISSET(c, &cores))
			{
				CPU_SET(c, &one);
				break;
			}
		return one;
	}
}
