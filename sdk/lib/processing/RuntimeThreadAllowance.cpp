// The process's thread allowance (see sdk/startup/ThreadAllowance.h) applied to the runtimes this
// library links, once they have started: this library needs them, so it starts after them, on the
// process's first thread. The allowance only lowers what a runtime chose itself.
#include "sdk/startup/ThreadAllowance.h"

#include <opencv2/core.hpp>

#include <omp.h>

#include <algorithm>

namespace
{
	__attribute__((constructor)) void applyThreadAllowanceToRuntimes()
	{
		// The other threads' teams run on their own thread (see ThreadAllowance.cpp).
		if (const int team = quorvaneFirstThreadTeam(); team > 0)
			omp_set_num_threads(team);
		// 0 runs every parallel loop on the calling thread.
		if (const int workers = quorvaneOpenCvWorkers(); workers >= 0)
			cv::setNumThreads(workers == 0 ? 0 : std::min(cv::getNumThreads(), workers + 1));
	}
}
