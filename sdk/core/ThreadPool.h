#pragma once
// A fixed set of worker threads taking jobs from one queue, in queue order.
//
// The pool starts as many of the workers asked for as the process's thread allowance and the
// system let start (see startAllowedThread()): under a limit on the user's threads or on the
// address space the work goes on with fewer, and when none can start, every job runs on the
// thread that queues it, before `enqueue` returns.
//
// Failing jobs never end the process: an exception thrown by an `enqueue` job is stored in its
// future; one thrown by an `enqueueSignaled` job is logged as an error (category
// "Core.ThreadPool") and its completion is then called with a value-initialised result (a null
// pointer, an empty optional, 0; no argument for a void job), so that whoever waits for the
// completion always hears back. An exception thrown by a completion is logged the same way.

#include "sdk/core/Utils.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace Quorvane::Threading
{
	class ThreadPool : public Utils::NotCopyable
	{
	public:
		/// Starts a thread running `work`; throws std::system_error when it cannot start.
		using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

		/// Starts `threadCount` workers (at least one asked for), as many as can start now, each
		/// within the process's thread allowance.
		explicit ThreadPool(int threadCount);
		/// Same, starting each worker through `start`; a worker that fails to start ends the
		/// starting, and those started before it do the work.
		ThreadPool(int threadCount, const ThreadStarter& start);
		/// Same as `join()`: queued jobs are dropped, running ones finish.
		~ThreadPool();

		/// Queues `f(args...)` (arguments copied or moved in) and returns the future of its result.
		/// Throws std::runtime_error when the pool was stopped.
		template <typename F, typename... Args>
		auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

		/// Queues `job()`; the same worker then calls `completion(result)` (`completion()` for a
		/// void job). Throws std::runtime_error when the pool was stopped.
		template <typename Job, typename Completion>
		void enqueueSignaled(Job&& job, Completion&& completion);

		/// Blocks until the queue is empty and no job runs, or until `timeoutMs` passed (0 waits
		/// without limit). Returns whether the pool went idle.
		bool waitUntilFinished(int timeoutMs = 0);

		/// Stops the pool: drops the queued jobs (their futures report a broken promise, their
		/// completions are not called), waits for the running ones and ends the workers. Further
		/// calls do nothing.
		void join();

		/// Number of worker threads the pool started; 0 when jobs run on the queuing thread.
		std::size_t size() const { return m_threadCount; }

	private:
		void push(std::function<void()> job);
		void workerLoop();
		static void logFailure(const char* what, std::exception_ptr error);

		std::size_t m_threadCount = 0;
		std::vector<std::thread> m_workers;
		std::deque<std::function<void()>> m_queue;
		std::mutex m_mutex;
		std::condition_variable m_wakeWorker;
		std::condition_variable m_idle;
		std::size_t m_running = 0;
		bool m_stopped = false;
	};

	template <typename F, typename... Args>
	auto ThreadPool::enqueue(F&& f, Args&&... args)
		-> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>
	{
		using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
		auto task = std::make_shared<std::packaged_task<R()>>(
			[f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable -> R {
				return std::invoke(std::move(f), std::move(args)...);
			});
		std::future<R> future = task->get_future();
		push([task] { (*task)(); });
		return future;
	}

	template <typename Job, typename Completion>
	void ThreadPool::enqueueSignaled(Job&& job, Completion&& completion)
	{
		using R = std::invoke_result_t<std::decay_t<Job>>;
		static_assert(std::is_void_v<R> || std::is_default_constructible_v<R>,
					  "enqueueSignaled needs a result that can stand for a failed job");
		auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Job>(job));
		push([task, completion = std::forward<Completion>(completion)]() mutable {
			(*task)();
			std::future<R> future = task->get_future();
			try
			{
				if constexpr (std::is_void_v<R>)
				{
					try
					{
						future.get();
					}
					catch (...)
					{
						logFailure("A queued job failed", std::current_exception());
					}
					completion();
				}
				else
				{
					R result{};
					try
					{
						result = future.get();
					}
					catch (...)
					{
						logFailure("A queued job failed", std::current_exception());
					}
					completion(std::move(result));
				}
			}
			catch (...)
			{
				logFailure("The completion of a queued job failed", std::current_exception());
			}
		});
	}
}
