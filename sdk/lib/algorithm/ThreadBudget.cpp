#include "sdk/lib/algorithm/ThreadBudget.h"

#include "sdk/core/SystemResources.h"

#include <omp.h>

#include <algorithm>

namespace Quorvane
{
	void fitOpenMpTeamsOfThisThread(int sharers)
	{
		// The team the thread asked for before any fitting, so that a later call may give more.
		static thread_local const int asked = omp_get_max_threads();
		const int startable = startableThreads(asked - 1);
		omp_set_num_threads(startable < asked - 1 ? 1 + startable / std::max(1, sharers) : asked);
	}

	ThreadBudget::ThreadBudget()
		: m_previous(omp_get_max_threads())
		, m_threads(std::clamp(idleCores(), 1, std::max(1, m_previous)))
	{
		omp_set_num_threads(m_threads);
	}

	ThreadBudget::~ThreadBudget()
	{
		omp_set_num_threads(m_previous);
	}
}
