#include "sdk/lib/algorithm/Progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

TEST(Progress, WorkShareStandsAtTheShareDoneOfTheWorkAsLastPlanned)
{
	// Each row: work done (`add`) or a part's plan replaced by what it took (`planned` →
	// `actual`), and the parent's step after it; the parent has 100 steps, the work 100 units.
	struct Change
	{
		double add;
		double planned;
		double actual;
		int step;
	};
	const std::vector<std::pair<std::string, std::vector<Change>>> cases = {
		{"as planned", {{30, 0, 0, 30}, {70, 0, 0, 100}}},
		// A part smaller than planned moves the parent on to the share done of less work.
		{"smaller", {{30, 0, 0, 30}, {0, 20, 10, 33}, {10, 0, 0, 44}, {50, 0, 0, 100}}},
		// A larger part holds the parent until the work done catches up with it.
		{"larger", {{50, 0, 0, 50}, {0, 10, 60, 50}, {25, 0, 0, 50}, {30, 0, 0, 70}, {45, 0, 0, 100}}},
		{"more done than planned", {{0, 50, 0, 0}, {60, 0, 0, 100}}},
		// 87 of 150 units is 58 steps exactly, not one less.
		{"work that reaches a step exactly", {{0, 50, 100, 0}, {87, 0, 0, 58}}},
	};
	for (const auto& [name, changes] : cases)
	{
		SCOPED_TRACE(name);
		Recorder progress;
		Progress::Task parent(&progress, 100);
		WorkShare share(parent, 100.0);
		for (const Change& c : changes)
		{
			if (c.add > 0.0)
				share.add(c.add);
			else
				share.replan(c.planned, c.actual);
			EXPECT_EQ(parent.currentStep(), c.step) << "after adding " << c.add << " or planning " << c.planned << " as " << c.actual;
		}
	}
}
