#include "sdk/startup/ProcessLimits.h"
#include "sdk/startup/ThreadAllowance.h"

#include "tests/support/FreshDeathTestChildren.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Of the threads that can start, the runtimes that end the process when one of their threads
// cannot start get theirs first, in that order; the process's own pools the rest.
TEST(ThreadAllowance, SharesTheStartableThreadsOutInOrder)
{
	struct Case
	{
		int startable, openMp, openCv;
		QuorvaneThreadShares shares;
	};
	const Case cases[] = {
		{0, 7, 7, {0, 0, 0}},  // no thread but the first
		{1, 7, 7, {1, 0, 0}},  // OpenMP first
		{3, 7, 7, {3, 0, 0}},
		{10, 7, 7, {7, 3, 0}}, // then OpenCV
		{20, 7, 7, {7, 7, 6}}, // the pools the rest
		{4, 0, 2, {0, 2, 2}},  // a team of one thread (OMP_NUM_THREADS=1)
		{-1, 7, 7, {0, 0, 0}}, // no count
	};
	for (const Case& c : cases)
	{
		const QuorvaneThreadShares shares = quorvaneShareThreads(c.startable, c.openMp, c.openCv);
		const std::string what = std::to_string(c.startable) + " startable";
		EXPECT_EQ(shares.openMp, c.shares.openMp) << what;
		EXPECT_EQ(shares.openCv, c.shares.openCv) << what;
		EXPECT_EQ(shares.threads, c.shares.threads) << what;
	}
}

// Under a limit on the user's threads, threads certainly start when the whole system's threads and
// the wanted ones stay below it (the user's threads are part of the system's); near it, they are
// counted by starting them.
TEST(ThreadAllowance, ThreadsStartWithoutCountingOnlyWellBelowTheUserLimit)
{
	struct Case
	{
		long long limit, systemThreads;
		int threads;
		bool certain;
	};
	const Case cases[] = {
		{95000, 1200, 16, true}, // a normal user's default limit
		{95000, 94983, 16, true},
		{95000, 94984, 16, false}, // would reach the limit
		{95000, 94990, 16, false},
		{8, 200, 4, false}, // a small limit: the system's threads exceed it
		{12, 5, 6, true},
		{12, 6, 6, false},
		{95000, 0, 16, false}, // the system's count is unknown
		{95000, -1, 16, false},
		{0, 0, 1, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(quorvaneThreadsCertainlyStart(c.limit, c.systemThreads, c.threads), c.certain)
			<< c.threads << " threads, " << c.systemThreads << " in the system, limit " << c.limit;
}

// Under a limit on the user's threads far above every thread the system runs (the default limit
// of a system's users, root's too), or without one, the process's pools always get a thread. Each
// row is a process of its own, started under the row's limit: the allowance is decided as the
// process starts. The row without a limit runs where this process may raise its hard limit
// (CAP_SYS_RESOURCE).
TEST(ThreadAllowance, WithoutAThreadLimitOrFarBelowItAThreadIsAlwaysLeft)
{
	int runnable = 0;
	long long systemThreads = 0;
	ASSERT_TRUE(quorvaneSystemThreads(&runnable, &systemThreads));
	rlimit own{};
	ASSERT_EQ(getrlimit(RLIMIT_NPROC, &own), 0);
	const rlim_t farAbove = rlim_t(systemThreads) + 10000;
	if (own.rlim_max < farAbove)
		GTEST_SKIP() << "the user's thread limit lies within " << farAbove - rlim_t(systemThreads)
					 << " threads of the system's";
	// The row without a limit first: the hard limit can be lowered again, but not raised.
	std::vector<rlimit> rows;
	if (const rlimit none{RLIM_INFINITY, RLIM_INFINITY}; setrlimit(RLIMIT_NPROC, &none) == 0)
		rows.push_back(none);
	rows.push_back({own.rlim_max == RLIM_INFINITY ? farAbove : own.rlim_max, own.rlim_max});
	const TestSupport::FreshDeathTestChildren freshChildren;
	for (const rlimit& row : rows)
	{
		ASSERT_EQ(setrlimit(RLIMIT_NPROC, &row), 0);
		EXPECT_EXIT(
			{
				for (int i = 0; i < 100; ++i)
					if (!quorvaneTakeThread())
					{
						std::fprintf(stderr, "thread %d refused\n", i);
						std::_Exit(1);
					}
				std::_Exit(0);
			},
			testing::ExitedWithCode(0), "")
			<< (row.rlim_cur == RLIM_INFINITY ? "no limit" : "a limit of " + std::to_string(row.rlim_cur));
	}
	ASSERT_EQ(setrlimit(RLIMIT_NPROC, &own), 0);
}

// The system's count holds this process's threads: with a few dozen more started and waiting,
// it still counts at least as many as the process's own task list names, and the runnable ones
// are among them.
TEST(ProcessLimits, SystemThreadsCountsAtLeastThisProcessesThreads)
{
	auto threadsOfThisProcess = []
	{
		long long count = 0;
		for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
			++count;
		return count;
	};
	int runnable = 0;
	long long total = 0;
	const long long before = threadsOfThisProcess();
	ASSERT_GE(before, 1);
	ASSERT_TRUE(quorvaneSystemThreads(&runnable, &total));
	EXPECT_GE(total, before);
	EXPECT_GE(runnable, 1) << "this thread runs";
	EXPECT_LE(runnable, total);

	constexpr int started = 40;
	std::mutex mutex;
	std::condition_variable released;
	bool release = false;
	std::vector<std::thread> waiting;
	for (int i = 0; i < started; ++i)
		waiting.emplace_back([&] {
			std::unique_lock lock(mutex);
			released.wait(lock, [&] { return release; });
		});
	const long long during = threadsOfThisProcess();
	ASSERT_TRUE(quorvaneSystemThreads(&runnable, &total));
	{
		const std::lock_guard lock(mutex);
		release = true;
	}
	released.notify_all();
	for (std::thread& t : waiting)
		t.join();
	EXPECT_GE(during, before + started);
	EXPECT_GE(total, during);
}
