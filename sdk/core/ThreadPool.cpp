/*
 * Runs queued jobs on the workers, or on the caller when no worker started. m_mutex guards the
 * queue, the running count and the stop flag. push wakes one worker through m_wakeWorker; a worker
 * that finishes a job signals m_idle, on which waitUntilFinished sleeps. join stops the pool for
 * good.
 */
#include "sdk/core/ThreadPool.h"

#include "sdk/core/Log.h"
#include "sdk/core/AllowedThread.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace Quorvane::Threading
{
	ThreadPool::ThreadPool(int threadCount)
		: ThreadPool(threadCount, startAllowedThread)
	{
	}

	ThreadPool::ThreadPool(int threadCount, const ThreadStarter& start)
	{
		const int wanted = std::max(1, threadCount);
		// Room is made before any thread starts: if push_back had to allocate and failed, a
		// running std::thread would be destroyed, which ends the process.
		m_workers.reserve(std::size_t(wanted));
		for (int i = 0; i < wanted; ++i)
		{
			try
			{
				m_workers.push_back(start([this] { workerLoop(); }));
			}
			catch (const std::exception& e)
			{
				// No thread left in the allowance, or no room for one (a thread limit, or the
				// address space for its stack or state).
				QV_LOG(Log::Debug, "Core.ThreadPool",
					   "Started " + std::to_string(i) + " of " + std::to_string(wanted) + " workers: " + e.what());
				break;
			}
		}
		// Kept apart from the vector, which join() clears, so size() still tells how many started.
		m_threadCount = m_workers.size();
	}

	ThreadPool::~ThreadPool()
	{
		join();
	}

	bool ThreadPool::waitUntilFinished(int timeoutMs)
	{
		std::unique_lock lock(m_mutex);
		auto idle = [this] { return m_queue.empty() && m_running == 0; };
		if (timeoutMs <= 0)
		{
			// A negative timeout waits without limit too.
			m_idle.wait(lock, idle);
			return true;
		}
		return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
	}

	void ThreadPool::join()
	{
		std::deque<std::function<void()>> dropped;
		{
			std::lock_guard lock(m_mutex);
			m_stopped = true;
			// Setting the flag and emptying the queue under one lock leaves no gap for push to add
			// a job that nobody would run.
			dropped.swap(m_queue);
		}
		m_wakeWorker.notify_all();
		m_idle.notify_all();
		// Destroying the dropped jobs outside the lock breaks their promises.
		dropped.clear();
		// A job must not call join(), since a worker cannot join itself.
		for (auto& worker : m_workers)
		{
			if (worker.joinable())
				worker.join();
		}
		m_workers.clear();
	}

	void ThreadPool::push(std::function<void()> job)
	{
		{
			std::lock_guard lock(m_mutex);
			if (m_stopped)
				throw std::runtime_error("Called enqueue() on stopped ThreadPool");
			// The job is moved only when a worker can take it; otherwise it stays intact to be run
			// below, outside the lock, where it may itself queue jobs.
			if (!m_workers.empty())
				m_queue.push_back(std::move(job));
		}
		if (m_workers.empty())
		{
			// No worker could start: the queuing thread does the work.
			try
			{
				job();
			}
			catch (...)
			{
				logFailure("A queued job failed", std::current_exception());
			}
			return;
		}
		m_wakeWorker.notify_one();
	}

	void ThreadPool::workerLoop()
	{
		for (;;)
		{
			std::function<void()> job;
			{
				std::unique_lock lock(m_mutex);
				m_wakeWorker.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
				// Waking with an empty queue means the pool was stopped.
				if (m_queue.empty())
					return;
				job = std::move(m_queue.front());
				m_queue.pop_front();
				// Counted under the same lock as the removal, or waitUntilFinished could find the
				// pool idle while this job is in hand.
				++m_running;
			}
			// Jobs catch their own exceptions; this only guards against a throwing destructor.
			try
			{
				job();
				// Frees what the job captured before it stops counting as running, so a waiter
				// does not return ahead of those destructors.
				job = nullptr;
			}
			catch (...)
			{
				logFailure("A queued job failed", std::current_exception());
			}
			{
				std::lock_guard lock(m_mutex);
				--m_running;
			}
			m_idle.notify_all();
		}
	}

	void ThreadPool::logFailure(const char* what, std::exception_ptr error)
	{
		std::string details = "unknown exception";
		try
		{
			std::rethrow_exception(error);
		}
		catch (const std::exception& e)
		{
			details = e.what();
		}
		catch (...)
		{
		}
		QV_LOG(Log::Error, "Core.ThreadPool", std::string(what) + ": " + details);
	}
}
