#include "sdk/core/SystemResources.h"

#include "tests/support/Affinity.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace Quorvane;

TEST(SystemResources, AvailableCoresFollowTheAffinity)
{
	cpu_set_t previous;
	ASSERT_EQ(sched_getaffinity(0, sizeof(previous), &previous), 0);
	ASSERT_GE(CPU_COUNT(&previous), 1);
	EXPECT_EQ(availableCores(), CPU_COUNT(&previous));

	// Only the first core allowed (as `taskset -c N` does for a whole process).
	const cpu_set_t one = Quorvane::Test::firstCoreOf(previous);
	ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
	EXPECT_EQ(availableCores(), 1);
	EXPECT_EQ(idleCores(), 1);
	ASSERT_EQ(sched_setaffinity(0, sizeof(previous), &previous), 0);
}

TEST(SystemResources, BusyProcessesCountAndOwnThreadsDoNot)
{
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		volatile unsigned long spin = 0;
		for (;;)
			spin = spin + 1;
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	// The busy child is runnable whenever it is sampled; this test's own thread never counts.
	int seen = 0;
	for (int k = 0; k < 20 && seen == 0; ++k)
		seen = runnableThreadsOfOthers();
	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
	EXPECT_GE(seen, 1);
	EXPECT_GE(idleCores(), 1);
	EXPECT_LE(idleCores(), availableCores());
}

TEST(SystemResources, AvailableMemoryIsPositiveAndBelowTheMachine)
{
	const uint64_t available = availableMemoryBytes();
	EXPECT_GT(available, 0u);
	EXPECT_LE(available, uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE)));
}
