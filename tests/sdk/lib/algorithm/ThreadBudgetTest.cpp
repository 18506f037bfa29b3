#include "sdk/lib/algorithm/ThreadBudget.h"
#include "sdk/startup/ThreadAllowance.h"

#include "tests/support/Affinity.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>

#include <sched.h>

using namespace Quorvane;

// The user's OMP_NUM_THREADS, when the suite runs under one, keeps its team; otherwise the team
// fits the cores.
TEST(ThreadBudget, FitsTheTeamToTheAllowedCoresUnlessTheUserSetItAndRestoresIt)
{
	const bool userTeam = quorvaneTeamSetByUser();
	const int previous = omp_get_max_threads();
	omp_set_num_threads(6);
	{
		const ThreadBudget budget;
		EXPECT_GE(budget.threads(), 1);
		EXPECT_LE(budget.threads(), 6);
		EXPECT_EQ(omp_get_max_threads(), budget.threads());
	}
	EXPECT_EQ(omp_get_max_threads(), 6);

	// With one allowed core the team is the calling thread alone, unless the user set it.
	const int expected = userTeam ? 6 : 1;
	cpu_set_t all;
	ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
	const cpu_set_t one = Quorvane::Test::firstCoreOf(all);
	ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
	{
		const ThreadBudget budget;
		EXPECT_EQ(budget.threads(), expected);
		int team = 0;
#pragma omp parallel
		{
#pragma omp single
			team = omp_get_num_threads();
		}
		EXPECT_EQ(team, std::min(expected, omp_get_thread_limit()));
	}
	ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
	EXPECT_EQ(omp_get_max_threads(), 6);
	omp_set_num_threads(previous);
}
