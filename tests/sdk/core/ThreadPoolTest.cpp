/*
 * Tests a pool that runs queued jobs on worker threads and hands back results through futures or
 * through completion callbacks. The cases cover job order, workers that fail to start, exceptions
 * from jobs and completions, stopping with work still queued, and waiting for idleness. Where
 * timing matters, a gate holds a job in place until the test has reached the state it wants to
 * check.
 */
#include "sdk/core/Log.h"
#include "sdk/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace Quorvane;
using Threading::ThreadPool;

namespace
{
	/// Blocks a job until the test opens it, and tells the test when the job has started.
	struct Gate
	{
		// A promise can be set only once, so one gate serves a single run of one job.
		std::promise<void> started;
		std::promise<void> open;
		// Initialised from the member above it, so the order of the two declarations must stay.
		std::shared_future<void> opened = open.get_future().share();

		auto job(int result)
		{
			// The job keeps a pointer to the gate, so the gate must stay alive until the job has
			// ended.
			return [this, result] {
				started.set_value();
				opened.wait();
				return result;
			};
		}
	};

	/// Spins until the pool reports itself stopped; join() clears the queue in the same step.
	void waitUntilStopped(ThreadPool& pool)
	{
		for (;;)
		{
			try
			{
				// Calls made before the stop do queue empty jobs; they are harmless and are
				// dropped along with the rest of the queue.
				pool.enqueue([] {});
			}
			catch (const std::runtime_error&)
			{
				return;
			}
			std::this_thread::yield();
		}
	}
}

TEST(ThreadPoolConcurrency, OneWorkerRunsJobsInQueueOrderAndFuturesCarryResults)
{
	// With a single worker only one thread appends to the order list, so it needs no lock. The
	// test reads it after all futures have delivered.
	ThreadPool pool(1);
	std::vector<int> order;
	std::vector<std::future<int>> futures;
	for (int i = 0; i < 50; ++i)
		futures.push_back(pool.enqueue(
			[&order](int value, std::unique_ptr<int> moved) {
				order.push_back(value);
				return value * *moved;
			},
			i, std::make_unique<int>(3)));
	for (int i = 0; i < 50; ++i)
		EXPECT_EQ(futures[i].get(), 3 * i);
	std::vector<int> expected(50);
	std::iota(expected.begin(), expected.end(), 0);
	EXPECT_EQ(order, expected);
}

TEST(ThreadPoolConcurrency, ThreadCountIsAtLeastOne)
{
	// Zero and negative counts are raised to one worker.
	EXPECT_EQ(ThreadPool(0).size(), 1u);
	EXPECT_EQ(ThreadPool(-3).size(), 1u);
	EXPECT_EQ(ThreadPool(3).size(), 3u);
}

// A worker that cannot start (a thread limit reached, no room for its stack) ends the starting:
// the pool does the work with those started before it, or on the queuing thread when none did,
// and stops and joins them as usual.
TEST(ThreadPoolConcurrency, AWorkerThatCannotStartLeavesTheWorkToThoseStarted)
{
	constexpr int asked = 4;
	// Covers a failure before any worker runs, after one, and at the last of the four.
	for (const int failing : {0, 1, asked - 1})
	{
		SCOPED_TRACE("worker " + std::to_string(failing) + " fails to start");
		int attempts = 0;
		auto startUntilFailing = [&](std::function<void()> work)
		{
			// With 1 as the failing index, attempt 0 starts a thread and attempt 1 throws. No
			// third attempt may follow, so two attempts and one worker are expected.
			if (attempts++ == failing)
				throw std::system_error(EAGAIN, std::system_category(), "cannot start a thread");
			return std::thread(std::move(work));
		};
		std::vector<std::future<std::pair<int, std::thread::id>>> results;
		std::atomic<int> completed{0};
		{
			ThreadPool pool(asked, startUntilFailing);
			EXPECT_EQ(attempts, failing + 1);
			EXPECT_EQ(pool.size(), size_t(failing));
			// Each job returns its square and its thread, so the checks below can tell who did the
			// work.
			for (int i = 0; i < 20; ++i)
				results.push_back(pool.enqueue([i] { return std::pair(i * i, std::this_thread::get_id()); }));
			pool.enqueueSignaled([] { return 3; }, [&](int value) { completed += value; });
			EXPECT_TRUE(pool.waitUntilFinished());
		}
		EXPECT_EQ(completed.load(), 3);
		std::set<std::thread::id> threads;
		for (int i = 0; i < 20; ++i)
		{
			const auto [value, thread] = results[size_t(i)].get();
			EXPECT_EQ(value, i * i);
			threads.insert(thread);
		}
		// Without workers the jobs ran inside enqueue() on this thread.
		if (failing == 0)
		{
			EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
		}
		else
		{
			// An upper bound only, because one quick worker may take all twenty jobs.
			EXPECT_LE(threads.size(), size_t(failing));
			EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
		}
	}
}

TEST(ThreadPoolConcurrency, ThrowingJobReachesItsFutureAndThePoolKeepsWorking)
{
	ThreadPool pool(2);
	auto failing = pool.enqueue([]() -> int { throw std::logic_error("broken job"); });
	// Once idle, the worker has released its share of the task, so the exception is freed on this
	// thread (ThreadSanitizer cannot see libstdc++'s exception reference count).
	pool.waitUntilFinished();
	EXPECT_THROW(
		{
			try
			{
				failing.get();
			}
			catch (const std::logic_error& e)
			{
				EXPECT_STREQ(e.what(), "broken job");
				// Thrown on so that the surrounding check sees the type as well, after the text
				// was compared here.
				throw;
			}
		},
		std::logic_error);
	EXPECT_EQ(pool.enqueue([] { return 7; }).get(), 7);
}

TEST(ThreadPoolConcurrency, CompletionRunsOnTheJobsWorkerWithItsResult)
{
	ThreadPool pool(4);
	constexpr int jobs = 40;
	std::atomic<int> sameThread{0};
	std::atomic<int> sum{0};
	for (int i = 0; i < jobs; ++i)
	{
		// The job writes its thread id and the completion reads it. Shared ownership keeps the id
		// alive after this loop pass has ended.
		auto jobThread = std::make_shared<std::thread::id>();
		pool.enqueueSignaled(
			[i, jobThread] {
				*jobThread = std::this_thread::get_id();
				return i;
			},
			[&, jobThread](int result) {
				sameThread += *jobThread == std::this_thread::get_id();
				sum += result;
			});
	}
	// Zero sets no time limit here: the checks below need all 40 jobs and their completions done.
	EXPECT_TRUE(pool.waitUntilFinished(0));
	EXPECT_EQ(sameThread.load(), jobs);
	// The sum of 0 to 39, which is 780.
	EXPECT_EQ(sum.load(), jobs * (jobs - 1) / 2);
}

TEST(ThreadPoolConcurrency, ThrowingSignaledJobIsLoggedAndCompletionGetsAnEmptyResult)
{
	Log::Capture capture(Log::Error);
	std::atomic<int> completions{0};
	// Starts non-null, so the null found at the end proves that the completion ran with an empty
	// result.
	std::shared_ptr<int> received = std::make_shared<int>(1);
	{
		ThreadPool pool(1);
		pool.enqueueSignaled([]() -> std::shared_ptr<int> { throw std::runtime_error("mesh failed"); },
							 [&](std::shared_ptr<int> result) {
								 received = std::move(result);
								 ++completions;
							 });
		// An int carries no message, so the log can only speak of an unknown exception. The
		// completion is still called.
		pool.enqueueSignaled([] { throw 42; }, [&] { ++completions; });
		pool.enqueueSignaled([] { return 1; }, [](int) { throw std::runtime_error("completion failed"); });
		EXPECT_TRUE(pool.waitUntilFinished());
		// The single worker must have survived all three exceptions to answer this.
		EXPECT_EQ(pool.enqueue([] { return 5; }).get(), 5);
	}
	// Two, because the third completion throws without counting.
	EXPECT_EQ(completions.load(), 2);
	EXPECT_EQ(received, nullptr);
	EXPECT_TRUE(capture.contains("mesh failed", Log::Error));
	EXPECT_TRUE(capture.contains("unknown exception", Log::Error));
	EXPECT_TRUE(capture.contains("completion failed", Log::Error));
}

TEST(ThreadPoolConcurrency, JoinDropsQueuedJobsAndWaitsForTheRunningOne)
{
	ThreadPool pool(1);
	Gate gate;
	auto running = pool.enqueue(gate.job(11));
	// Waits until the only worker is held by the gate, so the jobs queued next cannot start.
	gate.started.get_future().wait();
	std::atomic<bool> queuedRan{false};
	auto queued = pool.enqueue([&] { queuedRan = true; });
	bool completionRan = false;
	pool.enqueueSignaled([&] { queuedRan = true; }, [&] { completionRan = true; });

	// Joining blocks until the running job ends, and that job waits for the gate opened below, so
	// it needs a thread of its own.
	std::thread joiner([&] { pool.join(); });
	// The gate may open only once the pool has stopped and cleared its queue; earlier, the worker
	// could still pick up the queued jobs.
	waitUntilStopped(pool);
	gate.open.set_value();
	joiner.join();

	EXPECT_EQ(running.get(), 11);
	EXPECT_FALSE(queuedRan.load());
	EXPECT_FALSE(completionRan);
	try
	{
		queued.get();
		ADD_FAILURE() << "a dropped job must not report success";
	}
	catch (const std::future_error& e)
	{
		// Dropping the job destroys its promise unfulfilled, so a waiting caller gets an error and
		// does not hang.
		EXPECT_EQ(e.code(), std::future_errc::broken_promise);
	}
	// Dropped jobs must no longer count as outstanding, or this would wait forever.
	EXPECT_TRUE(pool.waitUntilFinished());
}

TEST(ThreadPoolConcurrency, EnqueueOnAStoppedPoolThrowsAndQueuesNothing)
{
	ThreadPool pool(2);
	pool.join();
	// Joining twice is allowed and changes nothing.
	pool.join();
	bool ran = false;
	try
	{
		pool.enqueue([&] { ran = true; });
		ADD_FAILURE() << "enqueue on a stopped pool must throw";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Called enqueue() on stopped ThreadPool");
	}
	EXPECT_THROW(pool.enqueueSignaled([&] { ran = true; }, [] {}), std::runtime_error);
	EXPECT_FALSE(ran);
}

TEST(ThreadPoolConcurrency, WaitUntilFinishedReturnsOnlyOnceEveryJobIsDone)
{
	ThreadPool pool(4);
	std::atomic<int> done{0};
	for (int i = 0; i < 200; ++i)
		pool.enqueue([&] { ++done; });
	EXPECT_TRUE(pool.waitUntilFinished(0));
	EXPECT_EQ(done.load(), 200);

	Gate gate;
	auto blocked = pool.enqueue(gate.job(1));
	gate.started.get_future().wait();
	// The job is held by the gate, so this wait can only run into its time limit and must report
	// false.
	EXPECT_FALSE(pool.waitUntilFinished(5));
	gate.open.set_value();
	// The gate was declared after the pool and is destroyed before it, so the job using it has to
	// finish before this scope ends.
	EXPECT_TRUE(pool.waitUntilFinished());
	EXPECT_EQ(blocked.get(), 1);
}
