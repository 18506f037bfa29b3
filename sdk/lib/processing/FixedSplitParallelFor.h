#pragma once
// OpenCV's parallel loops run through this backend. OpenCV's code splits its work by the thread
// count its backend reports (the DNN layers cut each output into that many stripes, and a stripe's
// edge changes how its values are summed); its own backend reports the CPUs the process may use,
// which would make results follow the machine. This one reports one fixed count everywhere.
//
// The stripes run on the calling thread and on a small pool of helpers of its own. OpenCV's calls
// are many and small (an erosion or a resize of one slice), so the calling thread never waits for
// a helper to start: it claims stripes itself, one at a time, and the helpers that are awake take
// stripes beside it; at the end it waits only for the stripes a helper took. Idle helpers sleep
// at once, leaving the cores to other processes. A call runs all its stripes on the
// calling thread when it is made inside an OpenMP team, inside a stripe, or while another call
// has the helpers.

#include <opencv2/core/parallel/parallel_backend.hpp>

#include <memory>

namespace Quorvane
{
	class FixedSplitParallelFor : public cv::parallel::ParallelForAPI
	{
	public:
		/// The thread count reported to OpenCV, whatever the machine.
		static constexpr int kReportedThreads = 8;

		/// `workers`: helper threads the backend may start besides the calling one (-1: as many as
		/// the split has use for, kReportedThreads - 1). A call uses no more of them than the
		/// calling thread's OpenMP team has threads besides it. Helpers start when a call first
		/// wants them; where one cannot start, the calls carry on with those that did.
		explicit FixedSplitParallelFor(int workers);
		~FixedSplitParallelFor() override;
		FixedSplitParallelFor(const FixedSplitParallelFor&) = delete;
		FixedSplitParallelFor& operator=(const FixedSplitParallelFor&) = delete;

		void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override;
		/// 0 on the calling thread and on every thread outside a call; 1 to kReportedThreads - 1
		/// on the helpers, each its own.
		int getThreadNum() const override;
		int getNumThreads() const override;
		/// Sets the threads that may run stripes, the calling one included (0 or less: any), never
		/// the count reported: the split stays the same.
		int setNumThreads(int threads) override;
		const char* getName() const override;

		/// Helper threads started so far.
		int startedHelpers() const;

	private:
		struct Pool;
		std::unique_ptr<Pool> m_pool;
	};
}
