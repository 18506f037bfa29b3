// The background runner: the task runs on another thread, the call returns only after it has
// finished (with and without a Qt application), and a failing task is reported, not thrown.
// Calls handed to the GUI thread from workers run there, each worker's in its order; jobs handed
// to the thread pool run there, each once, with the data they captured.
#include "tests/support/QtTestApplication.h"

#include "sdk/core/Log.h"
#include "sdk/lib/gui/QtHelpers.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <memory>
#include <thread>
#include <vector>

using namespace Quorvane;

TEST(QtHelpersConcurrency, TaskRunsOnAnotherThreadAndTheCallWaitsForIt)
{
	for (const bool withApplication : {false, true})
	{
		if (withApplication)
			TestSupport::qtApplication();
		std::atomic<bool> finished = false;
		std::thread::id worker;
		const bool ok = QtHelpers::runInBackground(
			[&]
			{
				worker = std::this_thread::get_id();
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
				finished = true;
			},
			"Working...", "Test");
		EXPECT_TRUE(ok);
		EXPECT_TRUE(finished);
		EXPECT_NE(worker, std::this_thread::get_id());
	}
}

TEST(QtHelpersConcurrency, GuiEventsKeepFlowingAndABusyDialogShowsForLongTasks)
{
	TestSupport::qtApplication();
	bool timerFired = false;
	QTimer::singleShot(0, [&] { timerFired = true; });
	std::atomic<bool> sawDialog = false;
	QTimer probe;
	QObject::connect(&probe, &QTimer::timeout, [&] { sawDialog = sawDialog || QApplication::activeModalWidget(); });
	probe.start(20);
	// The task lasts until the GUI thread has shown the dialog, however slowly either thread runs;
	// the bound only ends a run whose dialog never comes.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	EXPECT_TRUE(QtHelpers::runInBackground(
		[&]
		{
			while (!sawDialog && std::chrono::steady_clock::now() < until)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		},
		"Computing...", "Busy"));
	EXPECT_TRUE(timerFired);
	EXPECT_TRUE(sawDialog);
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(QtHelpersConcurrency, AThrowingTaskIsLoggedAndGivesFalse)
{
	Log::Capture capture(Log::Error);
	EXPECT_FALSE(QtHelpers::runInBackground([] { throw std::runtime_error("no memory"); }, "Working...", "Fill"));
	EXPECT_TRUE(capture.contains("Background task 'Fill' failed: no memory"));
	EXPECT_FALSE(QtHelpers::runInBackground({}, "Working...", "Nothing"));
}

TEST(QtHelpersConcurrency, CallsFromWorkersRunOnTheGuiThreadInTheirOrder)
{
	TestSupport::qtApplication();
	// Each worker hands over calls that capture data it made; the GUI thread alone reads and
	// writes what the calls touch.
	constexpr int workers = 4, callsPerWorker = 200;
	std::vector<std::vector<int>> seen(workers);
	std::atomic<int> offGuiThread = 0;
	const std::thread::id gui = std::this_thread::get_id();
	std::vector<std::thread> threads;
	for (int w = 0; w < workers; ++w)
		threads.emplace_back(
			[&, w]
			{
				for (int i = 0; i < callsPerWorker; ++i)
				{
					auto payload = std::make_shared<std::vector<int>>(8, i);
					QtHelpers::runOnMainThread(
						[&, w, payload]
						{
							offGuiThread += std::this_thread::get_id() != gui;
							seen[size_t(w)].push_back(payload->back());
						});
				}
			});
	// Calls are taken while the workers still hand over more.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	auto total = [&]
	{
		size_t n = 0;
		for (const auto& s : seen)
			n += s.size();
		return n;
	};
	while (total() < size_t(workers * callsPerWorker) && std::chrono::steady_clock::now() < until)
		QCoreApplication::processEvents();
	for (auto& t : threads)
		t.join();
	EXPECT_EQ(offGuiThread, 0);
	for (int w = 0; w < workers; ++w)
	{
		ASSERT_EQ(seen[size_t(w)].size(), size_t(callsPerWorker)) << w;
		for (int i = 0; i < callsPerWorker; ++i)
			EXPECT_EQ(seen[size_t(w)][size_t(i)], i) << w;
	}
}

TEST(QtHelpersConcurrency, JobsHandedToThePoolRunThereOnceEachWithTheirData)
{
	TestSupport::qtApplication();
	constexpr int jobs = 64;
	std::vector<std::atomic<int>> ran(jobs);
	std::atomic<int> onCaller = 0, wrongData = 0, finished = 0;
	const std::thread::id caller = std::this_thread::get_id();
	for (int j = 0; j < jobs; ++j)
	{
		auto payload = std::make_shared<std::vector<int>>(16, j);
		QtHelpers::runOnThreadPool(
			[&, j, payload]
			{
				onCaller += std::this_thread::get_id() == caller;
				wrongData += payload->back() != j;
				++ran[size_t(j)];
				++finished;
			});
	}
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (finished < jobs && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_EQ(finished, jobs);
	EXPECT_EQ(onCaller, 0);
	EXPECT_EQ(wrongData, 0);
	for (int j = 0; j < jobs; ++j)
		EXPECT_EQ(ran[size_t(j)], 1) << j;
}
