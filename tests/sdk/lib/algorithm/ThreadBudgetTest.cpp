#include "sdk/lib/algorithm/ThreadBudget.h"

#include "tests/support/Affinity.h"
#include "tests/support/FreshDeathTestChildren.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <sched.h>

using namespace Quorvane;

namespace
{
	/// On the first allowed core alone: what differs from a computation's team of `expected` threads
	/// (at most the runtime's thread limit), and from the team before it afterwards; empty when
	/// nothing does.
	std::string teamOnOneCore(int expected)
	{
		std::string differences;
		const int previous = omp_get_max_threads();
		cpu_set_t all;
		if (sched_getaffinity(0, sizeof(all), &all) != 0)
			return "the allowed cores are unknown";
		const cpu_set_t one = Quorvane::Test::firstCoreOf(all);
		if (sched_setaffinity(0, sizeof(one), &one) != 0)
			return "the process cannot be put on one core";
		{
			const ThreadBudget budget;
			if (budget.threads() != expected)
				differences += "budget of " + std::to_string(budget.threads()) + " threads; ";
			int team = 0;
#pragma omp parallel
			{
#pragma omp single
				team = omp_get_num_threads();
			}
			if (team != std::min(expected, omp_get_thread_limit()))
				differences += "team of " + std::to_string(team) + "; ";
		}
		if (omp_get_max_threads() != previous)
			differences += "not restored: " + std::to_string(omp_get_max_threads()) + " threads instead of " +
						   std::to_string(previous);
		return differences;
	}
}

// On one core a computation's team is the calling thread alone, unless the user's OMP_NUM_THREADS
// sets it: then it is the user's, whatever the cores. The previous team comes back afterwards.
// Each row is a process of its own, started with the row's setting: the runtime reads it as the
// process starts.
TEST(ThreadBudget, FitsTheTeamToTheAllowedCoresUnlessTheUserSetItAndRestoresIt)
{
	struct Case
	{
		std::optional<std::string> userTeam; ///< OMP_NUM_THREADS; none: unset
		int expected;
	};
	const Case cases[] = {
		{std::nullopt, 1},
		{"3", 3},
		{"6", 6},
		{"2,4", 2}, // the outer level's team
	};
	const TestSupport::FreshDeathTestChildren freshChildren;
	const char* inherited = std::getenv("OMP_NUM_THREADS");
	const std::optional<std::string> ownTeam = inherited ? std::optional<std::string>(inherited) : std::nullopt;
	for (const Case& c : cases)
	{
		if (c.userTeam)
			setenv("OMP_NUM_THREADS", c.userTeam->c_str(), 1);
		else
			unsetenv("OMP_NUM_THREADS");
		EXPECT_EXIT(
			{
				const std::string differences = teamOnOneCore(c.expected);
				std::fputs(differences.c_str(), stderr);
				std::_Exit(differences.empty() ? 0 : 1);
			},
			testing::ExitedWithCode(0), "")
			<< "OMP_NUM_THREADS=" << c.userTeam.value_or("(unset)");
	}
	if (ownTeam)
		setenv("OMP_NUM_THREADS", ownTeam->c_str(), 1);
	else
		unsetenv("OMP_NUM_THREADS");
}
