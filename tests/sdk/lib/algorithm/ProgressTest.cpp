#include "sdk/lib/algorithm/Progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Quorvane;

namespace
{
	struct Recorder : Progress
	{
		std::atomic<int> added{0}, updated{0}, removed{0};
		std::atomic<int> lastStep{-1};
		void onTaskAdded(Task*) override { ++added; }
		void onTaskUpdated(Task* t) override
		{
			++updated;
			lastStep = t->currentStep();
		}
		void onTaskRemoved(Task*) override { ++removed; }
	};
}

TEST(Progress, TasksReportTheirStepsClampedToTheStepCount)
{
	Recorder progress;
	{
		Progress::Task task(&progress, 10, "Computing...");
		EXPECT_EQ(progress.added, 1);
		EXPECT_EQ(progress.tasks(), std::vector<Progress::Task*>{&task});
		task.incrementStep();
		task.incrementStep(4);
		EXPECT_EQ(task.currentStep(), 5);
		EXPECT_DOUBLE_EQ(task.fraction(), 0.5);
		task.setCurrentStep(40);
		EXPECT_EQ(task.currentStep(), 10);
		task.setCurrentStep(-2);
		EXPECT_EQ(progress.lastStep, 0);
		EXPECT_EQ(progress.updated, 4);
		EXPECT_EQ(task.text(), "Computing...");
	}
	EXPECT_EQ(progress.removed, 1);
	EXPECT_TRUE(progress.tasks().empty());

	Progress::Task alone(nullptr, 3);
	alone.incrementStep();
	EXPECT_EQ(alone.currentStep(), 1);
	EXPECT_FALSE(alone.wasCanceled());
}

TEST(Progress, NestedProgressForwardsToItsParentAndCancelsOpenTasks)
{
	Recorder parent;
	NestedProgress nested(&parent);
	Progress::Task running(&nested, 5);
	running.incrementStep();
	EXPECT_EQ(parent.added, 1);
	EXPECT_EQ(parent.updated, 1);

	nested.cancelAllTasks();
	EXPECT_TRUE(running.wasCanceled());
	Progress::Task later(&nested, 5);
	EXPECT_FALSE(later.wasCanceled());
}

TEST(Progress, SubTaskProgressMovesItsParentOverItsRangeAndPassesACancel)
{
	Recorder progress;
	Progress::Task parent(&progress, 100);
	parent.setCurrentStep(20);
	SubTaskProgress part(parent, 20, 60);
	{
		Progress::Task inner(&part, 4);
		// Each quarter of the inner task is a quarter of the parent's 40 steps.
		for (const int expected : {30, 40, 50, 60})
		{
			inner.incrementStep();
			EXPECT_EQ(parent.currentStep(), expected);
		}
		// The parent never goes back.
		inner.setCurrentStep(1);
		EXPECT_EQ(parent.currentStep(), 60);
	}
	SubTaskProgress next(parent, 60, 100);
	Progress::Task running(&next, 10);
	parent.cancel();
	EXPECT_FALSE(running.wasCanceled());
	running.incrementStep();
	EXPECT_TRUE(running.wasCanceled());
	Progress::Task opened(&next, 10);
	EXPECT_TRUE(opened.wasCanceled());
}

TEST(ProgressConcurrency, CancelReachesATaskRunningOnAWorker)
{
	Recorder parent;
	NestedProgress nested(&parent);
	std::atomic<bool> started{false};
	std::atomic<int> stepsDone{0};
	std::thread worker([&] {
		Progress::Task task(&nested, 1000000);
		started = true;
		while (!task.wasCanceled())
		{
			task.incrementStep();
			++stepsDone;
			std::this_thread::yield();
		}
	});
	while (!started)
		std::this_thread::yield();
	nested.cancelAllTasks();
	worker.join();
	EXPECT_EQ(parent.removed, 1);
	EXPECT_LT(stepsDone.load(), 1000000);
	EXPECT_TRUE(nested.tasks().empty());
}
