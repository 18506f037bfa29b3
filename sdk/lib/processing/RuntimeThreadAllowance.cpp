// The process's thread allowance (see sdk/startup/ThreadAllowance.h) applied to the runtimes this
// library links, once they have started: this library needs them, so it starts after them, on the
// process's first thread. The allowance only lowers what a runtime chose itself.
#include "sdk/lib/processing/FixedSplitParallelFor.h"
#include "sdk/startup/ThreadAllowance.h"

#include <opencv2/core.hpp>

#include <omp.h>

#include <memory>

namespace
{
	__attribute__((constructor)) void applyThreadAllowanceToRuntimes()
	{
		// The other threads' teams run on their own thread (see ThreadAllowance.cpp).
		if (const int team = quorvaneFirstThreadTeam(); team > 0)
			omp_set_num_threads(team);
		// OpenCV splits its work the same way on every machine; its stripes run on at most the
		// workers the allowance gives it besides the calling thread (none: on the calling thread).
		cv::parallel::setParallelForBackend(std::make_shared<Quorvane::FixedSplitParallelFor>(quorvaneOpenCvWorkers()),
											false);
	}
}
