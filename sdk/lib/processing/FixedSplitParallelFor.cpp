#include "sdk/lib/processing/FixedSplitParallelFor.h"

#include <omp.h>

#include <algorithm>

namespace Quorvane
{
	FixedSplitParallelFor::FixedSplitParallelFor(int workers)
		: m_threads(workers < 0 ? 0 : workers + 1)
	{
	}

	void FixedSplitParallelFor::parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data)
	{
		// OpenCV may keep a buffer per reported thread, indexed by getThreadNum(): never more
		// threads than it is told of, nor more than the OpenMP team the thread allowance gives.
		const int team = std::min({kReportedThreads, omp_get_max_threads(), m_threads > 0 ? m_threads : kReportedThreads});
#pragma omp parallel for schedule(dynamic) num_threads(team)
		for (int task = 0; task < tasks; ++task)
			body(task, task + 1, data);
	}

	int FixedSplitParallelFor::getThreadNum() const { return omp_get_thread_num(); }

	int FixedSplitParallelFor::getNumThreads() const { return kReportedThreads; }

	int FixedSplitParallelFor::setNumThreads(int threads)
	{
		const int previous = m_threads;
		m_threads = std::max(threads, 0);
		return previous;
	}

	const char* FixedSplitParallelFor::getName() const { return "fixed split"; }
}
