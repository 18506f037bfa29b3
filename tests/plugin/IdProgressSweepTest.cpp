// Every row of the progress table (tests/plugin/IdProgressCases.h) with a recording progress in
// place of the terminal: each bar it draws (the fraction of the task that changed last) must open
// empty before its work, be the only one open, never go back, move in steps no larger than the
// share of the work that the algorithm counts at once, and end full only for a run that succeeded. These follow from
// how the algorithm plans and counts its work, not from how fast a machine runs it: how the bar
// moves in time is measured by bench/IdProgressBench.cpp, run by hand when a bar changes. Every
// row runs with a team of one thread and of six, as a user's OMP_NUM_THREADS may set them, so that
// work counted in lumps per thread shows.
#include "tests/plugin/IdProgressCases.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing::IdProgress;

namespace
{
	/// The bar's record without a clock: the updates in their order.
	struct Unstamped
	{
		static Unstamped now() { return {}; }
	};
	using BarRecorder = RecordingProgress<Unstamped>;
}

class IdProgressSweep : public Testing::GlTest
{
protected:
	/// Runs every row with an OpenMP team of `team` threads.
	void sweepWithTeam(int team);
};

void IdProgressSweep::sweepWithTeam(int team)
{
	const int defaultThreads = omp_get_max_threads();
	for (const ProgressCase& c : progressCases())
	{
		SCOPED_TRACE(c.id + " with a team of " + std::to_string(team));
		const ProgressInputs in = c.inputs();
		std::unique_ptr<Algorithm> algorithm = progressAlgorithm(c, in);
		ASSERT_TRUE(algorithm);
		BarRecorder progress;
		algorithm->setProgress(&progress);
		omp_set_num_threads(team);
		algorithm->compute();
		omp_set_num_threads(defaultThreads);
		algorithm->setProgress(nullptr);
		EXPECT_EQ(algorithm->status() == Algorithm::Success, !c.fails);
		const auto updates = progress.updates();
		if (!c.noBar.empty())
		{
			// No bar at all, rather than one that lies.
			EXPECT_TRUE(updates.empty()) << "no progress expected: " << c.noBar;
			continue;
		}
		ASSERT_FALSE(updates.empty()) << "no bar drawn";
		const BarShape bar = barShape(updates);
		std::string tasks;
		for (const std::string& t : bar.tasks)
			tasks += " \"" + t + "\"";
		SCOPED_TRACE(std::to_string(updates.size()) + " updates, " + std::to_string(bar.distinct) +
					 " values, tasks" + tasks);
		EXPECT_EQ(bar.opensAt, 0.0) << "a bar opened after some of its work";
		EXPECT_EQ(bar.mostOpen, 1) << "tasks open at once draw over each other";
		EXPECT_EQ(bar.largestFall, 0.0) << "a bar went back";
		if (c.fails)
		{
			// Work that failed was not all done.
			EXPECT_LT(bar.last, 1.0) << "a failed run drew a full bar";
			continue;
		}
		EXPECT_EQ(bar.last, 1.0) << "not full at the end";
		// The steps are shares of a whole; a tolerance of rounding keeps a planned step of exactly
		// the limit in.
		EXPECT_LE(bar.largestStep, c.largestStep + 1e-9) << "a share of the work moved the bar at once";
	}
}

TEST_F(IdProgressSweep, BarsMoveWithTheWorkAndAreFullOnlyAtTheEndWithOneThread)
{
	sweepWithTeam(1);
}

TEST_F(IdProgressSweep, BarsMoveWithTheWorkAndAreFullOnlyAtTheEndWithSixThreads)
{
	sweepWithTeam(6);
}
