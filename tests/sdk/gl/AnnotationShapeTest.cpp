/*
 * Tests the geometry of the annotation shapes without any view or rendering: points, axes and
 * matrices go in, and sampled curves, lengths, bounds and radii are compared with values worked
 * out by hand. Some input must be refused or limited, such as a third point on a line or parallel
 * circle axes.
 */
#include "sdk/gl/GlArrow.h"
#include "sdk/gl/GlBall.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlLoop.h"
#include "sdk/gl/GlPoint.h"
#include "sdk/gl/GlPolyLine.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(AnnotationShapes, SplinesAndLoopsPassThroughTheirControlPoints)
{
	const std::vector<Eigen::Vector3d> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
	GlLoop loop(square);
	EXPECT_TRUE(loop.isClosed());
	const auto internal = loop.internalPoints();
	// Four segments of 16 samples, the first point not repeated; every 16th sample a control point.
	ASSERT_EQ(internal.size(), 64u);
	for (size_t i = 0; i < square.size(); ++i)
		EXPECT_TRUE(internal[16 * i].isApprox(square[i])) << i;

	GlSpline open(square, false);
	const auto curve = open.curvePoints(4);
	// An open curve through four points has three segments: 3 · 4 samples plus the end point make
	// 13.
	ASSERT_EQ(curve.size(), 13u);
	EXPECT_TRUE(curve.back().isApprox(square.back()));
	EXPECT_EQ(open.spline().points().size(), 4u);
	EXPECT_EQ(GlSpline(std::vector<Eigen::Vector3d>{{1, 2, 3}}).curvePoints().size(), 1u);
}

TEST(AnnotationShapes, FixedPointCountsLengthsAndBounds)
{
	GlLine line({0, 0, 0}, {3, 4, 0});
	EXPECT_DOUBLE_EQ(line.length(), 5.0);
	EXPECT_FALSE(line.addPoint({1, 1, 1}));
	// Of three points given, a line keeps two.
	line.setPoints(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
	EXPECT_EQ(line.numberOfPoints(), 2);

	// The matrix moves the shape into the world: lengths and bounds are in world units.
	Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
	scale.topLeftCorner<3, 3>() *= 2.0;
	GlPolyLine triangle({{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, true);
	// The closing edge counts: 3 + 4 + 5 = 12, which the matrix then doubles to 24.
	EXPECT_DOUBLE_EQ(triangle.length(), 12.0);
	triangle.setMatrix(scale);
	EXPECT_DOUBLE_EQ(triangle.length(), 24.0);
	EXPECT_TRUE(triangle.bounds().max().isApprox(Eigen::Vector3d(6, 8, 0)));

	GlPoint point;
	EXPECT_TRUE(point.point().isZero());
	point.setPoint({1, 2, 3});
	EXPECT_EQ(point.numberOfPoints(), 1);

	GlBall ball({1, 1, 1}, 2.0);
	EXPECT_TRUE(ball.bounds().min().isApprox(Eigen::Vector3d(-1, -1, -1)));
	EXPECT_EQ(GlArrow({0, 0, 0}, {1, 0, 0}).maxPoints(), 2);
}

TEST(AnnotationShapes, CircleKeepsItsRadiusWhateverTheAxisLengths)
{
	GlCircle circle({0, 0, 5}, 3.0);
	// Pixel-sized, non-orthogonal axes: normalised and made orthogonal.
	circle.setAxes({0.1, 0, 0}, {0.05, 0.2, 0});
	EXPECT_TRUE(circle.axes()[0].isApprox(Eigen::Vector3d::UnitX()));
	// Taking the x part out of (0.05, 0.2, 0) leaves (0, 0.2, 0), which normalises to the y axis.
	EXPECT_TRUE(circle.axes()[1].isApprox(Eigen::Vector3d::UnitY()));
	for (const Eigen::Vector3d& p : circle.outline(12))
		EXPECT_NEAR((p - circle.center()).norm(), 3.0, 1e-12);
	// Parallel axes are refused.
	circle.setAxes({0, 0, 1}, {0, 0, 2});
	EXPECT_TRUE(circle.axes()[0].isApprox(Eigen::Vector3d::UnitX()));
	// A negative radius is limited to 0.
	circle.setRadius(-1.0);
	EXPECT_EQ(circle.radius(), 0.0);
}
