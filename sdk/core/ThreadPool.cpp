#include "sdk/core/ThreadPool.h"

#include "sdk/core/Log.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace Quorvane::Threading
{
	ThreadPool::ThreadPool(int threadCount)
		: m_threadCount(static_cast<std::size_t>(std::max(1, threadCount)))
	{
		m_workers.reserve(m_threadCount);
		for (std::size_t i = 0; i < m_threadCount; ++i)
			m_workers.emplace_back([this] { workerLoop(); });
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
			dropped.swap(m_queue);
		}
		m_wakeWorker.notify_all();
		m_idle.notify_all();
		// Destroying the dropped jobs outside the lock breaks their promises.
		dropped.clear();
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
			m_queue.push_back(std::move(job));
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
				if (m_queue.empty())
					return;
				job = std::move(m_queue.front());
				m_queue.pop_front();
				++m_running;
			}
			// Jobs catch their own exceptions; this only guards against a throwing destructor.
			try
			{
				job();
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
