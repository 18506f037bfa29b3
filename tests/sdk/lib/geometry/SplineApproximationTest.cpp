/*
 * Checks how a spline is filled into a label image and how a densely traced outline is reduced to
 * a closed spline. The fills use a frame centred on the local origin and are compared with a
 * rectangle, pixel by pixel, and with the area of a disk. The reduction cases vary the point step
 * and the refinement on a single traced circle.
 */
#include "sdk/lib/geometry/Spline.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

TEST(SplineApproximation, PolylineFillTakesThePixelCentresInside)
{
	// Frame-local millimetres on a 10 × 8 frame of spacing (1, 0.5): pixel (i, j) at (i − 4.5, (j − 3.5) / 2).
	Spline square({{-2.0, -1.0, 0}, {2.0, -1.0, 0}, {2.0, 1.0, 0}, {-2.0, 1.0, 0}}, true);
	// The start value 9 is neither label, so the checks also prove that outside pixels are
	// overwritten with 0.
	std::vector<uint8_t> pixels(80, 9);
	square.convertToLabelMap(pixels.data(), 10, 8, {1.0, 0.5, 1.0}, 1, 0, true);
	int inside = 0;
	for (int j = 0; j < 8; ++j)
		for (int i = 0; i < 10; ++i)
		{
			const double x = i - 4.5, y = (j - 3.5) * 0.5;
			const bool expected = x >= -2.0 && x < 2.0 && y >= -1.0 && y < 1.0;
			EXPECT_EQ(pixels[size_t(j * 10 + i)], expected ? 1 : 0) << i << ", " << j;
			inside += expected;
		}
	// Columns 3 to 6 (x = −1.5 to 1.5) and rows 2 to 5 (y = −0.75 to 0.75) lie inside, giving 4 ×
	// 4 pixels. No centre falls on an edge.
	EXPECT_EQ(inside, 16);
}

TEST(SplineApproximation, SplineThroughACircleFillsTheDisk)
{
	std::vector<Eigen::Vector3d> points;
	for (int k = 0; k < 24; ++k)
		points.emplace_back(10.0 * std::cos(k * M_PI / 12), 10.0 * std::sin(k * M_PI / 12), 0.0);
	std::vector<uint8_t> pixels(41 * 41, 0);
	Spline(points, true).convertToLabelMap(pixels.data(), 41, 41, {1, 1, 1}, 7, 0, false);
	int count = 0;
	for (uint8_t p : pixels)
		count += p == 7;
	// Pixels have unit area, so their count approximates πr², about 314; the tolerance allows for
	// pixels cut by the rim.
	EXPECT_NEAR(count, M_PI * 100.0, 12.0);
	EXPECT_EQ(pixels[20 * 41 + 20], 7);
	EXPECT_EQ(pixels[0], 0);
}

TEST(SplineApproximation, ClosedApproximationSkipsAndRefinesTracedPoints)
{
	std::vector<Eigen::Vector3d> traced;
	for (int k = 0; k < 60; ++k)
		traced.emplace_back(8.0 * std::cos(k * M_PI / 30), 8.0 * std::sin(k * M_PI / 30), 0.0);
	traced.push_back(traced.front()); // a traced outline repeats its first point
	const Spline outline(traced);
	auto every = outline.getApproximateClosedSpline(1, false);
	ASSERT_TRUE(every);
	EXPECT_TRUE(every->isClosed());
	// 61 points go in and 60 come out, because closing the spline makes the repeated first point
	// redundant.
	EXPECT_EQ(every->points().size(), 60u);
	auto skipped = outline.getApproximateClosedSpline(10, false);
	ASSERT_TRUE(skipped);
	EXPECT_EQ(skipped->points().size(), 6u);
	// A step of 20 alone would leave 60 / 20 = 3 points; refinement must add more to follow the
	// circle.
	auto refined = outline.getApproximateClosedSpline(20, true);
	ASSERT_TRUE(refined);
	EXPECT_GT(refined->points().size(), 3u);
	for (double u = 0.0; u < 1.0; u += 0.01)
		EXPECT_NEAR(refined->evaluate(u).head<2>().norm(), 8.0, 0.5);
	// Without the repeated end only two distinct points remain, too few for an outline, so the
	// result is null.
	EXPECT_EQ(Spline({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}).getApproximateClosedSpline(1, true), nullptr);
}
