#pragma once
// Runs a table's host runs a few side by side: a new run starts when the oldest of those running
// has finished and been checked. Each run gets a slot number below the count side by side that no
// run running beside it holds (a table that runs each as a user of its own takes the user from it).

#include "tests/support/ShellChild.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace HostTest
{
	template <class Run>
	void runSideBySide(const std::vector<Run>& runs, size_t atOnce, std::chrono::milliseconds deadline,
					   const std::function<TestSupport::ShellCommand(const Run&, size_t slot)>& commandOf,
					   const std::function<void(const Run&, const TestSupport::ShellResult&)>& check)
	{
		struct Running
		{
			const Run* run;
			size_t slot;
			std::unique_ptr<TestSupport::ShellChild> child;
		};
		std::deque<Running> running;
		std::vector<size_t> freeSlots;
		for (size_t slot = atOnce; slot > 0; --slot)
			freeSlots.push_back(slot - 1);
		auto finishOldest = [&]
		{
			Running oldest = std::move(running.front());
			running.pop_front();
			check(*oldest.run, oldest.child->finish(deadline));
			freeSlots.push_back(oldest.slot);
		};
		for (const Run& run : runs)
		{
			if (freeSlots.empty())
				finishOldest();
			const size_t slot = freeSlots.back();
			freeSlots.pop_back();
			running.push_back({&run, slot, std::make_unique<TestSupport::ShellChild>(commandOf(run, slot))});
		}
		while (!running.empty())
			finishOldest();
	}
}
