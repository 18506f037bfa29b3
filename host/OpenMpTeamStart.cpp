/*
 * Picks a team size, runs one counting region so that the threads exist, and keeps the count that
 * took part.
 */
#include "host/OpenMpTeamStart.h"

#include "sdk/core/SystemResources.h"

#include <omp.h>

#include <sys/resource.h>

namespace Quorvane::Host
{
	void startOpenMpTeamUnderAddressSpaceLimit()
	{
		rlimit addressSpace{};
		if (::getrlimit(RLIMIT_AS, &addressSpace) != 0 || addressSpace.rlim_cur == RLIM_INFINITY)
			return;
		const int asked = omp_get_max_threads();
		// The calling thread already runs: with 8 asked and 5 startable, the team is 6.
		const int threads = 1 + startableThreads(asked - 1);
		omp_set_num_threads(threads);
		int started = 0;
#pragma omp parallel num_threads(threads)
		{
#pragma omp atomic
			++started;
		}
		omp_set_num_threads(started);
	}
}
