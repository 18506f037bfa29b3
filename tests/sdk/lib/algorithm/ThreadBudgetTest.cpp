#include "sdk/lib/algorithm/ThreadBudget.h"

#include "tests/support/Affinity.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <sched.h>

using namespace Quorvane;

TEST(ThreadBudget, FitsTheTeamToTheAllowedCoresAndRestoresIt)
{
	const int previous = omp_get_max_threads();
	omp_set_num_threads(6);
	{
		const ThreadBudget budget;
		EXPECT_GE(budget.threads(), 1);
		EXPECT_LE(budget.threads(), 6);
		EXPECT_EQ(omp_get_max_threads(), budget.threads());
	}
	EXPECT_EQ(omp_get_max_threads(), 6);

	// With one allowed core the team is the calling thread alone.
	cpu_set_t all;
	ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
	const cpu_set_t one = Quorvane::Test::firstCoreOf(all);
	ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
	{
		const ThreadBudget budget;
		EXPECT_EQ(budget.threads(), 1);
		int team = 0;
#pragma omp parallel
		{
#pragma omp single
			team = omp_get_num_threads();
		}
		EXPECT_EQ(team, 1);
	}
	ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
	EXPECT_EQ(omp_get_max_threads(), 6);
	omp_set_num_threads(previous);
}
