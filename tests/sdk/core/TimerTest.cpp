/*
 * Checks how elapsed milliseconds become text in milliseconds, seconds or minutes, and that a
 * timer reads at least the time slept, counting afresh after getPassedMsAndReset.
 */
#include "sdk/core/Timer.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(Timer, FormatsElapsedTime)
{
	EXPECT_EQ(Timer::formatMs(0), "0 ms");
	EXPECT_EQ(Timer::formatMs(850), "850 ms");
	EXPECT_EQ(Timer::formatMs(12340), "12.34 s");
	EXPECT_EQ(Timer::formatMs(185200), "3 min 5.2 s");
}

TEST(Timer, MeasuresAtLeastTheTimeSlept)
{
	Timer timer;
	Timer::sleep(3);
	EXPECT_GE(timer.getPassedMsAndReset(), 3.0);
	Timer::sleep(2);
	EXPECT_GE(timer.getPassedMs(), 2.0);
	EXPECT_TRUE(timer.passedTimeString().ends_with(" ms") || timer.passedTimeString().ends_with(" s"));
}
