// The background runner: the task runs on another thread, the call returns only after it has
// finished (with and without a Qt application), and a failing task is reported, not thrown.
#include "tests/support/QtTestApplication.h"

#include "sdk/core/Log.h"
#include "sdk/lib/gui/QtHelpers.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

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
	EXPECT_TRUE(QtHelpers::runInBackground([] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); },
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
