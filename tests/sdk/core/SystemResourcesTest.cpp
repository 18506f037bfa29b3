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

TEST(SystemResources, IdleCoresCountTheWholeMachineCappedByTheAffinity)
{
	struct Case
	{
		int available, online, busy, idle;
	};
	const Case cases[] = {
		{8, 8, 0, 8},  // a quiet machine
		{8, 8, 3, 5},  // three cores busy elsewhere
		{8, 8, 12, 1}, // overloaded: still one thread
		{4, 8, 3, 4},  // limited to 4 cores, 5 of the machine's 8 idle
		{4, 8, 6, 2},  // limited to 4 cores, only 2 idle anywhere
		{2, 2, 1, 1},  // a 2-core machine with one busy thread
		{1, 8, 0, 1},
	};
	for (const Case& c : cases)
		EXPECT_EQ(idleCoresOf(c.available, c.online, c.busy), c.idle)
			<< c.available << " available, " << c.online << " online, " << c.busy << " busy";
}

TEST(SystemResources, AvailableMemoryIsPositiveAndBelowTheMachine)
{
	const uint64_t available = availableMemoryBytes();
	EXPECT_GT(available, 0u);
	EXPECT_LE(available, uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE)));
}
