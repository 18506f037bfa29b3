#pragma once
// A one-shot gate between a test and a worker thread: `pass` (on the worker) says it arrived and
// waits until the test calls `open`; `waitArrived` (in the test) waits for the first arrival.

#include <condition_variable>
#include <mutex>

namespace Quorvane::Testing
{
	class ThreadGate
	{
	public:
		void pass()
		{
			std::unique_lock lock(m_mutex);
			m_arrived = true;
			m_changed.notify_all();
			m_changed.wait(lock, [this] { return m_open; });
		}
		void waitArrived()
		{
			std::unique_lock lock(m_mutex);
			m_changed.wait(lock, [this] { return m_arrived; });
		}
		void open()
		{
			std::lock_guard lock(m_mutex);
			m_open = true;
			m_changed.notify_all();
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_changed;
		bool m_arrived = false;
		bool m_open = false;
	};
}
