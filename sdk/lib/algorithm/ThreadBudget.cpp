/*
 * Sizes the calling thread's OpenMP team for one scope.
 */
#include "sdk/lib/algorithm/ThreadBudget.h"

#include "sdk/core/SystemResources.h"
#include "sdk/startup/ThreadAllowance.h"

#include <omp.h>

#include <algorithm>

namespace Quorvane
{
	// With a previous size of 8, 12 idle cores give 8 and none give 1.
	ThreadBudget::ThreadBudget()
		: m_previous(omp_get_max_threads())
		, m_threads(quorvaneTeamSetByUser() ? m_previous : std::clamp(idleCores(), 1, std::max(1, m_previous)))
	{
		omp_set_num_threads(m_threads);
	}

	ThreadBudget::~ThreadBudget()
	{
		omp_set_num_threads(m_previous);
	}
}
