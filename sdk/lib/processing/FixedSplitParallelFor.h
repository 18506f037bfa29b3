#pragma once
// OpenCV's parallel loops run through this backend. OpenCV's code splits its work by the thread
// count its backend reports (the DNN layers cut each output into that many stripes, and a stripe's
// edge changes how its values are summed); its own backend reports the CPUs the process may use,
// which would make results follow the machine. This one reports one fixed count everywhere and runs the
// stripes on the OpenMP team of the calling thread, as the thread allowance sizes it.

#include <opencv2/core/parallel/parallel_backend.hpp>

namespace Quorvane
{
	class FixedSplitParallelFor : public cv::parallel::ParallelForAPI
	{
	public:
		/// The thread count reported to OpenCV, whatever the machine.
		static constexpr int kReportedThreads = 8;

		/// `workers`: threads besides the calling one that may run stripes (-1: any); never more
		/// than the OpenMP team of the calling thread.
		explicit FixedSplitParallelFor(int workers);

		void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override;
		int getThreadNum() const override;
		int getNumThreads() const override;
		/// Sets the threads that may run stripes (0 or less: any), never the count
		/// reported: the split stays the same.
		int setNumThreads(int threads) override;
		const char* getName() const override;

	private:
		int m_threads; ///< threads that run stripes, the calling one included; 0: any
	};
}
