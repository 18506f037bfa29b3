#include "sdk/startup/ProcessLimits.h"
#include "sdk/startup/ThreadAllowance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

// Of the threads that can start, the runtimes that end the process or wait for ever when one of
// their threads cannot start get theirs first, in that order; the process's own pools the rest.
TEST(ThreadAllowance, SharesTheStartableThreadsOutInOrder)
{
	struct Case
	{
		int startable, openMp, driver, openCv;
		QuorvaneThreadShares shares;
	};
	const Case cases[] = {
		{0, 7, 8, 7, {0, 0, 0, 0}},      // no thread but the first
		{1, 7, 8, 7, {1, 0, 0, 0}},      // OpenMP first
		{3, 7, 8, 7, {3, 0, 0, 0}},
		{10, 7, 8, 7, {7, 3, 0, 0}},     // then the driver
		{20, 7, 8, 7, {7, 8, 5, 0}},     // then OpenCV
		{30, 7, 8, 7, {7, 8, 7, 8}},     // the pools the rest
		{5, 3, 0, 1, {3, 0, 1, 1}},      // a driver without workers (LP_NUM_THREADS=0)
		{4, 0, 2, 0, {0, 2, 0, 2}},      // a team of one thread (OMP_NUM_THREADS=1)
		{-1, 7, 8, 7, {0, 0, 0, 0}},     // no count
	};
	for (const Case& c : cases)
	{
		const QuorvaneThreadShares shares = quorvaneShareThreads(c.startable, c.openMp, c.driver, c.openCv);
		const std::string what = std::to_string(c.startable) + " startable";
		EXPECT_EQ(shares.openMp, c.shares.openMp) << what;
		EXPECT_EQ(shares.driver, c.shares.driver) << what;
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

// Without a limit on the user's threads (the tests run without one) the process's pools always
// get a thread.
TEST(ThreadAllowance, WithoutAThreadLimitAThreadIsAlwaysLeft)
{
	rlimit threads{};
	ASSERT_EQ(getrlimit(RLIMIT_NPROC, &threads), 0);
	if (threads.rlim_cur != RLIM_INFINITY)
		GTEST_SKIP() << "the test runs under a limit on the user's threads";
	for (int i = 0; i < 100; ++i)
		ASSERT_TRUE(quorvaneTakeThread());
	for (int i = 0; i < 100; ++i)
		quorvaneGiveBackThread();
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
