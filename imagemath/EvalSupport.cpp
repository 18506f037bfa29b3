/*
 * Merges per-channel maxima and queues evaluation tasks on a pool that the caller owns and the
 * first task creates.
 */
#include "imagemath/EvalSupport.h"

#include "sdk/core/Log.h"
#include "sdk/core/ThreadPool.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace Quorvane::ImageMath::internal
{
	void vec4argmax(std::vector<Eigen::Vector4d>& best, const std::vector<Eigen::Vector4d>& candidates)
	{
		// Entries beyond the shorter list stay untouched.
		const size_t count = std::min(best.size(), candidates.size());
		for (size_t k = 0; k < count; ++k)
			if (candidates[k][3] > best[k][3])
				best[k] = candidates[k];
	}

	void dispatchThread(const std::function<void()>& task, std::unique_ptr<Threading::ThreadPool>& pool)
	{
		// hardware_concurrency() may return 0 when the count is unknown; max keeps one worker.
		if (!pool)
			pool = std::make_unique<Threading::ThreadPool>(int(std::max(1u, std::thread::hardware_concurrency())));
		pool->enqueue(
		    [task]
		    {
			    // The task runs after the queueing call may have returned, so a failure is
			    // reported through the log alone.
			    try
			    {
				    task();
			    }
			    catch (const std::exception& e)
			    {
				    QV_LOG(Log::Error, "ImageMath", std::string("Evaluating an image failed: ") + e.what());
			    }
			    catch (...)
			    {
				    QV_LOG(Log::Error, "ImageMath", "Evaluating an image failed");
			    }
		    });
	}
} // namespace Quorvane::ImageMath::internal
