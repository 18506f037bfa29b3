#pragma once
// Collects the reasons the watershed tool reports on its worker thread, so a test on the GUI
// thread can wait for the n-th one.

#include "interactive/WatershedTool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace WatershedToolTest
{
	class Waiter : public Quorvane::SignalReceiver
	{
	public:
		explicit Waiter(Quorvane::Seg::WatershedTool& tool)
		{
			tool.finished.connect(this, [this](Quorvane::Seg::WatershedTool::StopReason reason) {
				std::lock_guard lock(m_mutex);
				m_reasons.push_back(reason);
				m_changed.notify_all();
			});
		}
		/// The `count`-th reason (1-based); Failed when it does not come within a minute.
		Quorvane::Seg::WatershedTool::StopReason wait(size_t count)
		{
			std::unique_lock lock(m_mutex);
			if (!m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_reasons.size() >= count; }))
				return Quorvane::Seg::WatershedTool::Failed;
			return m_reasons[count - 1];
		}
		std::vector<Quorvane::Seg::WatershedTool::StopReason> reasons()
		{
			std::lock_guard lock(m_mutex);
			return m_reasons;
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_changed;
		std::vector<Quorvane::Seg::WatershedTool::StopReason> m_reasons;
	};
}
