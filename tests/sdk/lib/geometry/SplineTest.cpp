/*
 * Checks an interpolating spline whose parameter u runs from 0 to 1 over the whole curve. Circles
 * and straight lines supply known positions and lengths, and arcLengthToSplineCoord() is tested as
 * the inverse of getCurveLength(). The remaining cases cover insertion positions, parameters out
 * of range and splines with too few points to form a curve.
 */
#include "sdk/lib/geometry/Spline.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

namespace
{
	std::vector<Eigen::Vector3d> circle(double radius, int count)
	{
		std::vector<Eigen::Vector3d> points;
		for (int i = 0; i < count; ++i)
		{
			const double a = 2.0 * M_PI * i / count;
			points.emplace_back(radius * std::cos(a), radius * std::sin(a), 1.0);
		}
		return points;
	}
}

TEST(Spline, PassesThroughItsPointsAndMeasuresACircle)
{
	for (bool closedByFlag : {false, true})
	{
		// Both ways of closing the circle must agree: the flag adds a segment back to the first
		// point, while the open spline gets that point again as its 49th. Either way there are 48
		// segments.
		Spline spline;
		spline.setPoints(circle(5.0, 48));
		if (closedByFlag)
			spline.setClosed(true);
		else
			spline.addPoint(spline.points().front(), -1);
		const int segments = spline.segmentCount();
		EXPECT_EQ(segments, 48);
		// Segments take equal shares of u, so i / 48 lands on point i. At i = 48 the modulo leads
		// back to point 0.
		for (int i = 0; i <= segments; ++i)
			EXPECT_TRUE(spline.evaluate(double(i) / segments).isApprox(spline.points()[size_t(i % 48)], 1e-12));
		// Straight chords between the 48 points would be about 0.022 too short, so this tolerance
		// accepts only a length measured along the curve.
		EXPECT_NEAR(spline.getCurveLength(0.0, 1.0), 2.0 * M_PI * 5.0, 0.01);
		EXPECT_NEAR(spline.getCurveLength(0.0, 0.25), M_PI * 5.0 / 2.0, 0.01);
		for (double u = 0.01; u < 1.0; u += 0.07)
		{
			EXPECT_NEAR(spline.evaluate(u).head<2>().norm(), 5.0, 0.01);
			EXPECT_NEAR(spline.arcLengthToSplineCoord(spline.getCurveLength(0.0, u)), u, 1e-9);
		}
	}
}

TEST(Spline, EvenlySpacedPointsOnALineAreParametrisedByArcLength)
{
	Spline spline({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}});
	EXPECT_EQ(spline.segmentCount(), 2);
	EXPECT_DOUBLE_EQ(spline.getCurveLength(), 10.0);
	// Even spacing on a line makes u proportional to length: 2.5 of 10 gives u = 0.25 and x = 2.5.
	// Lengths and parameters beyond the ends are clamped, as checked next.
	EXPECT_TRUE(spline.evaluate(spline.arcLengthToSplineCoord(2.5)).isApprox(Eigen::Vector3d(2.5, 0, 0), 1e-9));
	EXPECT_EQ(spline.arcLengthToSplineCoord(-1.0), 0.0);
	EXPECT_EQ(spline.arcLengthToSplineCoord(11.0), 1.0);
	EXPECT_TRUE(spline.evaluate(2.0).isApprox(Eigen::Vector3d(10, 0, 0)));
}

TEST(Spline, PointsAreInsertedWherePositionSays)
{
	Spline spline({{0, 0, 0}, {2, 0, 0}});
	spline.addPoint({1, 0, 0}, 1);
	spline.addPoint({3, 0, 0}, -1);
	// Position −1 appends, and so does one past the end such as 99. Position 1 above put the new
	// point before the old second one, so x equals the index throughout.
	spline.addPoint({4, 0, 0}, 99);
	ASSERT_EQ(spline.points().size(), 5u);
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(spline.points()[size_t(i)].x(), i);
	EXPECT_DOUBLE_EQ(spline.getCurveLength(), 4.0);
}

TEST(Spline, DegenerateSplines)
{
	Spline empty;
	EXPECT_EQ(empty.segmentCount(), 0);
	EXPECT_EQ(empty.evaluate(0.5), Eigen::Vector3d::Zero());
	EXPECT_EQ(empty.getCurveLength(), 0.0);
	EXPECT_EQ(empty.arcLengthToSplineCoord(1.0), 0.0);
	// A single point has no segment even when closed, and any parameter gives that point.
	Spline single({{1, 2, 3}}, true);
	EXPECT_EQ(single.segmentCount(), 0);
	EXPECT_EQ(single.evaluate(0.7), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(single.getCurveLength(), 0.0);
	Spline twoClosed({{0, 0, 0}, {1, 0, 0}}, true);
	// Closing two points adds the way back, hence two segments. Even a NaN parameter has to give a
	// finite position.
	EXPECT_EQ(twoClosed.segmentCount(), 2);
	EXPECT_TRUE(std::isfinite(twoClosed.evaluate(std::nan("")).x()));
}
