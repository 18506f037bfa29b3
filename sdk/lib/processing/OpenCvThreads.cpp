#include "sdk/lib/processing/OpenCvThreads.h"

#include "sdk/core/SystemResources.h"

#include <opencv2/core.hpp>

namespace Quorvane
{
	void fitOpenCvThreads()
	{
		const int workers = availableCores() - 1;
		const int startable = startableThreads(workers);
		// 0 runs every loop on the calling thread.
		if (startable < workers)
			cv::setNumThreads(startable > 0 ? startable + 1 : 0);
	}
}
