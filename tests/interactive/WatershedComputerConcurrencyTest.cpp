// The watershed worker: start, restart, cancel and hand-over of results across threads.
#include "ThreadGate.h"
#include "WatershedTestImages.h"

#include "interactive/WatershedComputer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace Quorvane;
using namespace WatershedTest;

namespace
{
	// Records the finished signals; handlers run on the worker thread.
	struct Finishes
	{
		// The handler captures this object, so it must outlive the computer. The tests declare
		// their Finishes before the computer, which is therefore destroyed first, even when its
		// destruction ends a pass and raises the signal.
		void attach(WatershedComputer& computer)
		{
			computer.finished.connect(
				[this](WatershedComputer::StopReason reason, int code)
				{
					std::lock_guard lock(mutex);
					list.emplace_back(reason, code);
					changed.notify_all();
				});
		}
		// Blocks without a timeout until at least `count` passes have ended, then returns a copy
		// taken under the lock, so the caller can read it while the worker goes on appending.
		std::vector<std::pair<WatershedComputer::StopReason, int>> waitFor(size_t count)
		{
			std::unique_lock lock(mutex);
			// The predicate is tested before sleeping, so signals that came before this call count
			// as well and a spurious wake-up does no harm.
			changed.wait(lock, [&] { return list.size() >= count; });
			return list;
		}
		std::mutex mutex;
		std::condition_variable changed;
		std::vector<std::pair<WatershedComputer::StopReason, int>> list;
	};

	// A size × size seed image, 0 where unlabelled, with label 1 at (2, 2) and label 2 mirrored at
	// the opposite corner: (5, 5) for size 8, (13, 13) for size 16. At size 5 both would fall on
	// the same pixel.
	std::unique_ptr<Image8> twoSeeds(int size)
	{
		auto seeds = filled(size, size, 1, 0);
		seeds->at(2, 2) = 1;
		seeds->at(size - 3, size - 3) = 2;
		return seeds;
	}

	// A volume whose flood takes seconds and whose preparation (barrier faces, initial queue)
	// takes far longer than the pause before the cancel. The check function tells when the
	// images are made and checked, i.e. when the pass is about to prepare the flood.
	constexpr int largeVolume = 256;

	// Returns while the pass is still running. The check function writes to `checked` from the
	// worker, so the flag has to outlive the pass.
	void startLargePass(WatershedComputer& computer, std::atomic<bool>& checked)
	{
		auto seeds = filled(largeVolume, largeVolume, largeVolume, 0);
		seeds->at(2, 2, 2) = 1;
		seeds->at(largeVolume - 3, largeVolume - 3, largeVolume - 3) = 2;
		computer.setSource(filled(largeVolume, largeVolume, largeVolume, 5));
		computer.setSeeds(std::move(seeds));
		computer.setCheckFunction(
			[&checked](const Image8&, const Image8&)
			{
				// The flag is raised just before the function returns 0, the answer that lets the
				// pass go on; a non-zero answer would end it as CheckFailed.
				checked = true;
				return 0;
			});
		computer.start(true);
		while (!checked)
			std::this_thread::yield();
		// Gives the worker time to leave the check function and get into the preparation. Without
		// the pause the cancel could land before the part under test.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

TEST(WatershedComputerConcurrency, CancelWhileTheFloodIsPreparedEndsThePassAsCanceled)
{
	Finishes finishes;
	WatershedComputer computer;
	finishes.attach(computer);
	std::atomic<bool> checked{false};
	startLargePass(computer, checked);
	// With true the call waits for the pass to end, which is why the state can be tested right
	// after it. It returns true because there was a pass to cancel.
	EXPECT_TRUE(computer.cancel(true));
	EXPECT_NE(computer.state(), WatershedComputer::Running);
	EXPECT_FALSE(computer.getResult(false));
	EXPECT_EQ(finishes.waitFor(1).front().first, WatershedComputer::Canceled);
}

TEST(WatershedComputerConcurrency, StartFloodsAndHandsOverTheResultOnce)
{
	Finishes finishes;
	WatershedComputer computer;
	finishes.attach(computer);
	std::atomic<int> started{0};
	computer.started.connect([&] { ++started; });
	// Dark left half, bright right half: each seed takes its half.
	auto source = filled(16, 16, 1, 10);
	// The step lies between x = 7 and x = 8. Seed 1 at (2, 2) is on the dark side and seed 2 at
	// (13, 13) on the bright side, so the two floods should meet exactly there.
	for (int y = 0; y < 16; ++y)
		for (int x = 8; x < 16; ++x)
			source->at(x, y) = 200;
	computer.setSource(std::move(source));
	computer.setSeeds(twoSeeds(16));
	computer.start(true);
	auto result = computer.getResult(true);
	ASSERT_TRUE(result);
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 16; ++x)
			EXPECT_EQ(result->at(x, y), x < 8 ? 1 : 2) << x << "," << y;
	EXPECT_EQ(finishes.waitFor(1).front().first, WatershedComputer::Finished);
	// The first getResult moved the image out, so a second call finds nothing although the pass
	// ended as Finished.
	EXPECT_FALSE(computer.getResult(false));
	EXPECT_EQ(started.load(), 1);
	EXPECT_EQ(computer.state(), WatershedComputer::Idle);
}

TEST(WatershedComputerConcurrency, StartsRequestedDuringAPassCoalesceIntoOne)
{
	Finishes finishes;
	WatershedComputer computer;
	finishes.attach(computer);
	Testing::ThreadGate gate;
	std::atomic<int> passes{0};
	computer.setSource(filled(8, 8, 1, 5));
	computer.setCheckFunction(
		[&](const Image8&, const Image8&)
		{
			// The counter goes from 0 to 1 on the first pass, which stops at the gate; the second
			// pass reads 1 and runs straight through.
			if (passes++ == 0)
				gate.pass();
			return 0;
		});
	computer.setSeeds(twoSeeds(8));
	computer.start();
	// From here the worker is known to be inside the check function, so the Running state and the
	// missing result below do not depend on timing.
	gate.waitArrived();
	EXPECT_EQ(computer.state(), WatershedComputer::Running);
	EXPECT_FALSE(computer.getResult(false)); // nothing while running
	// The first pass has taken its seeds by the time its check function runs, so these are kept
	// for the next one. Without them the second pass would end as NoSeeds.
	computer.setSeeds(twoSeeds(8));
	computer.start();
	computer.start();
	gate.open();
	const auto list = finishes.waitFor(2);
	EXPECT_EQ(list[0].first, WatershedComputer::Finished);
	EXPECT_EQ(list[1].first, WatershedComputer::Finished);
	EXPECT_TRUE(computer.getResult(true));
	// Three calls to start() give two passes: the first, and one for both requests made while it
	// was held at the gate.
	EXPECT_EQ(passes.load(), 2);
}

TEST(WatershedComputerConcurrency, CancelWhileIdleReturnsFalse)
{
	WatershedComputer computer;
	EXPECT_FALSE(computer.cancel(true));
	EXPECT_FALSE(computer.cancel(false));
}

TEST(WatershedComputerConcurrency, CancelDuringAPassEndsItAsCanceledWithoutResult)
{
	Finishes finishes;
	WatershedComputer computer;
	finishes.attach(computer);
	Testing::ThreadGate gate;
	computer.setSource(filled(8, 8, 1, 5));
	computer.setSeeds(twoSeeds(8));
	computer.setCheckFunction([&](const Image8&, const Image8&) { gate.pass(); return 0; });
	computer.start();
	gate.waitArrived();
	// This must not wait: the worker stands at the gate, which this thread opens on the next line,
	// so cancel(true) would block for good.
	EXPECT_TRUE(computer.cancel(false));
	gate.open();
	EXPECT_FALSE(computer.getResult(true));
	EXPECT_EQ(finishes.waitFor(1).front().first, WatershedComputer::Canceled);
}

TEST(WatershedComputerConcurrency, CancelFromTheProgressHandlerStopsTheFlood)
{
	Finishes finishes;
	WatershedComputer computer;
	finishes.attach(computer);
	std::atomic<bool> asked{false};
	computer.progress.connect(
		[&](int, int)
		{
			// Progress may be reported again before the flood stops; the exchange lets the first
			// report alone ask for the cancel. The handler runs inside the pass, so it must not
			// wait for that pass to end.
			if (!asked.exchange(true))
				computer.cancel(false);
		});
	// The cancel depends on a progress report arriving before the flood ends. This image has 40000
	// pixels, against 64 in the 8 × 8 ones.
	computer.setSource(filled(200, 200, 1, 5));
	computer.setSeeds(twoSeeds(200));
	computer.start(true);
	EXPECT_FALSE(computer.getResult(true));
	EXPECT_EQ(finishes.waitFor(1).front().first, WatershedComputer::Canceled);
}

TEST(WatershedComputerConcurrency, SecondPassReusesTheSourceButNeedsNewSeeds)
{
	Finishes finishes;
	WatershedComputer computer;
	finishes.attach(computer);
	computer.setSource(filled(8, 8, 1, 5));
	computer.setSeeds(twoSeeds(8));
	computer.start(true);
	EXPECT_TRUE(computer.getResult(true));
	computer.setSource(nullptr); // keeps the earlier function, which has served its pass
	computer.start(true);
	EXPECT_FALSE(computer.getResult(true));
	computer.setSeeds(twoSeeds(8));
	computer.start(true);
	EXPECT_TRUE(computer.getResult(true));
	const auto list = finishes.waitFor(3);
	// NoSeeds rather than NoSource shows that the source outlived the first pass and the null
	// call, while the seeds were used up.
	EXPECT_EQ(list[1].first, WatershedComputer::NoSeeds);
	EXPECT_EQ(list[2].first, WatershedComputer::Finished);
}

TEST(WatershedComputerConcurrency, FailedPassesReportTheirReason)
{
	struct Case
	{
		const char* name;
		std::function<void(WatershedComputer&)> setup;
		WatershedComputer::StopReason reason;
		int code;
		// Whether an image is handed over, which does not follow from success: incompatible inputs
		// and a refused check still give one, the other failures do not.
		bool result;
	};
	const Case cases[] = {
		{"no source", [](WatershedComputer& c) { c.setSeeds(twoSeeds(8)); }, WatershedComputer::NoSource, 0, false},
		{"no seeds", [](WatershedComputer& c) { c.setSource(filled(8, 8, 1, 1)); }, WatershedComputer::NoSeeds, 0, false},
		{"seeds function returns none",
		 [](WatershedComputer& c)
		 {
			 c.setSource(filled(8, 8, 1, 1));
			 c.setSeedsFunc([](Progress*) { return std::unique_ptr<Image8>(); });
		 },
		 WatershedComputer::NoSeeds, 0, false},
		{"incompatible",
		 [](WatershedComputer& c)
		 {
			 c.setSource(filled(8, 8, 1, 1));
			 // A 9 × 9 seed image against an 8 × 8 source.
			 c.setSeeds(twoSeeds(9));
		 },
		 WatershedComputer::IncompatibleInputs, 0, true},
		{"check refuses",
		 [](WatershedComputer& c)
		 {
			 c.setSource(filled(8, 8, 1, 1));
			 c.setSeeds(twoSeeds(8));
			 // The non-zero answer is passed on unchanged as the second argument of the finished
			 // signal.
			 c.setCheckFunction([](const Image8&, const Image8&) { return 7; });
		 },
		 WatershedComputer::CheckFailed, 7, true},
		{"post-process refuses",
		 [](WatershedComputer& c)
		 {
			 c.setSource(filled(8, 8, 1, 1));
			 c.setSeeds(twoSeeds(8));
			 c.setPostProcess([](std::unique_ptr<Image8>&) { return false; });
		 },
		 WatershedComputer::PostProcessFailed, 0, false},
		// Anything thrown on the worker ends the pass as failed instead of ending the program.
		{"source function runs out of memory",
		 [](WatershedComputer& c)
		 {
			 c.setSourceFunc([](Progress*) -> std::unique_ptr<Image8> { throw std::bad_alloc(); });
			 c.setSeeds(twoSeeds(8));
		 },
		 WatershedComputer::Failed, 0, false},
		{"seeds function throws",
		 [](WatershedComputer& c)
		 {
			 c.setSource(filled(8, 8, 1, 1));
			 // The function is called during the pass, so the exception arises there and not in
			 // setSeedsFunc.
			 c.setSeedsFunc([](Progress*) -> std::unique_ptr<Image8> { throw std::runtime_error("broken seeds"); });
		 },
		 WatershedComputer::Failed, 0, false},
		{"post-process throws",
		 [](WatershedComputer& c)
		 {
			 c.setSource(filled(8, 8, 1, 1));
			 c.setSeeds(twoSeeds(8));
			 c.setPostProcess([](std::unique_ptr<Image8>&) -> bool { throw std::bad_alloc(); });
		 },
		 WatershedComputer::Failed, 0, false},
	};
	for (const auto& c : cases)
	{
		// A new recorder and computer for each case, so that no source, seeds or functions carry
		// over from the one before.
		Finishes finishes;
		WatershedComputer computer;
		finishes.attach(computer);
		c.setup(computer);
		computer.start(true);
		auto result = computer.getResult(true);
		const auto list = finishes.waitFor(1);
		EXPECT_EQ(list.front().first, c.reason) << c.name;
		EXPECT_EQ(list.front().second, c.code) << c.name;
		EXPECT_EQ(bool(result), c.result) << c.name;
	}
}

TEST(WatershedComputerConcurrency, PostProcessMayReplaceTheResult)
{
	WatershedComputer computer;
	computer.setSource(filled(8, 8, 1, 1));
	computer.setSeeds(twoSeeds(8));
	computer.setPostProcess(
		[](std::unique_ptr<Image8>& result)
		{
			// The pointer comes by reference, so the function can put another image in its place.
			// The 2 × 2 size differs from the 8 × 8 inputs, which shows that the replacement
			// itself is handed over.
			result = filled(2, 2, 1, 42);
			return true;
		});
	computer.start(true);
	auto result = computer.getResult(true);
	ASSERT_TRUE(result);
	EXPECT_EQ(values(*result), std::vector<int>(4, 42));
}

TEST(WatershedComputerConcurrency, BoxIsHandedToTheFlood)
{
	WatershedComputer computer;
	computer.setSource(filled(10, 10, 1, 1));
	auto seeds = filled(10, 10, 1, 0);
	seeds->at(3, 3) = 1;
	seeds->at(5, 5) = 2;
	seeds->at(9, 9) = 7;
	computer.setSeeds(std::move(seeds));
	// The corners are inclusive: z from 0 to 0 still covers the single slice. The seeds at (3, 3)
	// and (5, 5) lie inside the box, the one at (9, 9) outside.
	computer.setROI(Eigen::Vector3i(2, 2, 0), Eigen::Vector3i(6, 6, 0));
	computer.start(true);
	auto result = computer.getResult(true);
	ASSERT_TRUE(result);
	// Outside the box the seed image comes through as it was, label 7 and unlabelled 0 alike.
	// Inside, (4, 4) lies between two seeds, so either label will do.
	EXPECT_EQ(result->at(9, 9), 7);
	EXPECT_EQ(result->at(0, 0), 0);
	EXPECT_NE(result->at(4, 4), 0);
}

TEST(WatershedComputerConcurrency, DestructionDuringALongPassCancelsIt)
{
	Finishes finishes;
	std::atomic<bool> checked{false};
	{
		WatershedComputer computer;
		finishes.attach(computer);
		// The scope ends with the pass still running, so the computer's destructor has to stop it.
		// The recorder and the flag live in the outer scope because the worker uses both until
		// then.
		startLargePass(computer, checked);
	}
	const auto list = finishes.waitFor(1);
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list.front().first, WatershedComputer::Canceled);
}

// When its worker thread cannot start (a limit on the user's threads), the computer runs each pass
// on the thread that asks for it: start() returns once the pass has ended, with the signals in
// the order the worker gives them.
TEST(WatershedComputerConcurrency, WithoutAWorkerThreadEachPassRunsOnTheCallingThread)
{
	struct Case
	{
		const char* name;
		std::function<void(WatershedComputer&)> setup;
		WatershedComputer::StopReason reason;
		int code;
	};
	auto halves = [](WatershedComputer& c)
	{
		// Dark left half, bright right half: each seed takes its half.
		auto source = filled(16, 16, 1, 10);
		for (int y = 0; y < 16; ++y)
			for (int x = 8; x < 16; ++x)
				source->at(x, y) = 200;
		c.setSource(std::move(source));
		c.setSeeds(twoSeeds(16));
	};
	const Case cases[] = {
		{"flood", halves, WatershedComputer::Finished, 0},
		{"no seeds", [](WatershedComputer& c) { c.setSource(filled(8, 8, 1, 1)); }, WatershedComputer::NoSeeds, 0},
		{"check refuses",
		 [&](WatershedComputer& c)
		 {
			 halves(c);
			 c.setCheckFunction([](const Image8&, const Image8&) { return 3; });
		 },
		 WatershedComputer::CheckFailed, 3},
		{"cancel from the progress handler",
		 [](WatershedComputer& c)
		 {
			 c.setSource(filled(200, 200, 1, 5));
			 c.setSeeds(twoSeeds(200));
			 // No guard against repeated calls here: a further cancel(false) during the same pass
			 // is harmless to the outcome. Waiting would never end, as the pass runs on this very
			 // thread.
			 c.progress.connect([&c](int, int) { c.cancel(false); });
		 },
		 WatershedComputer::Canceled, 0},
	};
	for (const auto& c : cases)
	{
		int starts = 0;
		// The computer gets its thread from this function. Throwing std::system_error is what the
		// std::thread constructor does when the system refuses a thread.
		WatershedComputer computer(
			[&starts](std::function<void()>) -> std::thread
			{
				++starts;
				throw std::system_error(EAGAIN, std::system_category(), "cannot start a thread");
			});
		const std::thread::id caller = std::this_thread::get_id();
		std::vector<std::string> events;
		bool elsewhere = false;
		// Repeats in a row are merged, so started, progress, progress, finished is kept as three
		// entries. Once a signal has come from another thread, `elsewhere` stays true.
		auto note = [&](const char* event)
		{
			elsewhere = elsewhere || std::this_thread::get_id() != caller;
			if (events.empty() || events.back() != event)
				events.emplace_back(event);
		};
		std::vector<std::pair<WatershedComputer::StopReason, int>> finishes;
		computer.started.connect([&] { note("started"); });
		computer.progress.connect([&](int, int) { note("progress"); });
		computer.finished.connect(
			[&](WatershedComputer::StopReason reason, int code)
			{
				note("finished");
				finishes.emplace_back(reason, code);
			});
		c.setup(computer);
		// The pass has ended when this returns, so the checks below read plain variables and need
		// no waiting.
		computer.start(false);

		EXPECT_EQ(starts, 1) << c.name;
		EXPECT_FALSE(elsewhere) << c.name;
		EXPECT_EQ(computer.state(), WatershedComputer::Idle) << c.name;
		ASSERT_EQ(finishes.size(), 1u) << c.name;
		EXPECT_EQ(finishes.front(), std::make_pair(c.reason, c.code)) << c.name;
		const bool flooded = c.reason == WatershedComputer::Finished;
		// Two is the least possible, started and finished, since a pass that ends before its flood
		// may report no progress.
		ASSERT_GE(events.size(), 2u) << c.name;
		EXPECT_EQ(events.front(), "started") << c.name;
		EXPECT_EQ(events.back(), "finished") << c.name;
		auto result = computer.getResult(false);
		// The same rule as with a worker: a refused check still hands over an image, while missing
		// seeds and a cancel leave none.
		ASSERT_EQ(bool(result), flooded || c.reason == WatershedComputer::CheckFailed) << c.name;
		if (flooded)
		{
			for (int y = 0; y < 16; ++y)
				for (int x = 0; x < 16; ++x)
					EXPECT_EQ(result->at(x, y), x < 8 ? 1 : 2) << x << "," << y;
		}
		EXPECT_FALSE(computer.cancel(true)) << c.name;
	}
}
