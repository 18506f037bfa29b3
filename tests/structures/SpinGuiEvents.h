#pragma once
// Runs the GUI thread's queued calls (mesh results handed back by background jobs) until a
// condition holds or a deadline passes; the structures tests wait on meshing with it.

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace Quorvane::Testing
{
	/// Spins the GUI thread's queued calls until `done` or `deadline` passed; false on timeout.
	inline bool spinGuiEventsUntil(const std::function<bool()>& done,
								   std::chrono::seconds deadline = std::chrono::seconds(20))
	{
		const auto until = std::chrono::steady_clock::now() + deadline;
		while (!done())
		{
			if (std::chrono::steady_clock::now() > until)
				return false;
			QCoreApplication::processEvents();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return true;
	}
}
