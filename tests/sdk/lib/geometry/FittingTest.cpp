/*
 * Fits spheres, circles, lines and ellipses to points made from a known shape and compares the
 * result with it. The first three fits return 0 on success and write to their output arguments;
 * fitEllipse returns a result that tests false on failure. The flags passed to the sphere and
 * circle fits mark parameters to hold fixed, centre coordinates first and the radius last. The
 * random generators have constant seeds, so the points repeat from run to run.
 */
#include "sdk/lib/geometry/Ellipse2D.h"
#include "sdk/lib/geometry/Fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace Quorvane;
using namespace Quorvane::Geometry;

namespace
{
	// Points spread over a sphere by the golden-angle spiral, moved radially by seeded noise.
	std::vector<Eigen::Vector3d> spherePoints(const Eigen::Vector3d& c, double r, int n, double noise)
	{
		std::mt19937 generator(7);
		std::normal_distribution<double> jitter(0.0, noise);
		std::vector<Eigen::Vector3d> points;
		for (int i = 0; i < n; ++i)
		{
			// Equal steps in height cut a sphere into bands of equal area, which spreads the
			// points evenly. The half step keeps them off the poles: for n = 400 the heights run
			// from 0.9975 to −0.9975.
			const double z = 1.0 - 2.0 * (i + 0.5) / n;
			const double phi = i * std::numbers::pi * (3.0 - std::sqrt(5.0));
			// Radius of the circle at height z, so that the direction below has length 1.
			const double s = std::sqrt(1.0 - z * z);
			// The noise changes the distance from the centre, not the direction.
			points.push_back(c + (r + jitter(generator)) * Eigen::Vector3d(s * std::cos(phi), s * std::sin(phi), z));
		}
		return points;
	}

	std::vector<Eigen::Vector2d> arcPoints(const Ellipse2D& e, double from, double to, int n, double noise)
	{
		std::mt19937 generator(11);
		std::normal_distribution<double> jitter(0.0, noise);
		std::vector<Eigen::Vector2d> points;
		for (int i = 0; i < n; ++i)
		{
			// Dividing by n − 1 puts points on both ends of the arc, so n must be at least 2.
			const double t = from + (to - from) * i / (n - 1);
			points.push_back(e.getPoint(t) + Eigen::Vector2d(jitter(generator), jitter(generator)));
		}
		return points;
	}
}

TEST(SphereFit, RecoversCentreAndRadiusOfNoisyPointsFarFromTheOrigin)
{
	const Eigen::Vector3d truth(120.5, -43.25, 310.0);
	const auto points = spherePoints(truth, 3.2, 400, 0.05);
	// The start is hundreds of units from the true centre, so the fit cannot lean on a good first
	// guess.
	Eigen::Vector3d centre = Eigen::Vector3d::Zero();
	double radius = 1.0, error = -1.0;
	ASSERT_EQ(fitSphere(points, centre, radius, {false, false, false, false}, error), 0);
	EXPECT_LT((centre - truth).norm(), 0.01);
	EXPECT_NEAR(radius, 3.2, 0.01);
	// The reported error should match the noise put in, 0.05.
	EXPECT_NEAR(error, 0.05, 0.01);
}

TEST(SphereFit, FixedRadiusStaysAndCentreIsFitted)
{
	const Eigen::Vector3d truth(10.0, 20.0, 30.0);
	const auto points = spherePoints(truth, 4.0, 200, 0.0);
	Eigen::Vector3d centre = Eigen::Vector3d::Zero();
	double radius = 4.0, error = -1.0;
	ASSERT_EQ(fitSphere(points, centre, radius, {false, false, false, true}, error), 0);
	// Compared exactly: a fixed parameter must not move even by rounding.
	EXPECT_EQ(radius, 4.0);
	EXPECT_LT((centre - truth).norm(), 1e-6);
	EXPECT_LT(error, 1e-6);
}

TEST(SphereFit, DegenerateSamplesStillGiveAnAnswerAndEmptyFails)
{
	// Four equal points leave the centre open, since any point at distance 2 fits. The test asks
	// just for a finite answer.
	const std::vector<Eigen::Vector3d> repeated(4, Eigen::Vector3d(1.0, 2.0, 3.0));
	Eigen::Vector3d centre = Eigen::Vector3d::Zero();
	double radius = 2.0, error = 0.0;
	EXPECT_EQ(fitSphere(repeated, centre, radius, {false, false, false, true}, error), 0);
	EXPECT_TRUE(centre.allFinite());
	Eigen::Vector3d untouched(5.0, 5.0, 5.0);
	double r = 9.0;
	// Without points the fit fails and must leave the caller's start values alone.
	EXPECT_NE(fitSphere({}, untouched, r, {false, false, false, false}, error), 0);
	EXPECT_EQ(untouched, Eigen::Vector3d(5.0, 5.0, 5.0));
	EXPECT_EQ(r, 9.0);
}

TEST(CircleFit, RecoversCircleAndFinalPassDropsOutliers)
{
	// Equal semi-axes of 2.5 make this ellipse a circle.
	const Ellipse2D circle(Eigen::Vector2d(-7.0, 12.0), Eigen::Vector2d(2.5, 0.0), 2.5);
	auto points = arcPoints(circle, 0.0, 2.0 * std::numbers::pi, 60, 0.02);
	// It lies 8 from the centre, so 5.5 off the circle. Averaged over 61 points it would shift the
	// radius by about 0.09, well beyond the tolerance of 0.02.
	points.push_back(Eigen::Vector2d(-7.0, 20.0)); // far outlier
	Eigen::Vector2d centre = Eigen::Vector2d::Zero();
	double radius = 1.0, error = 0.0;
	ASSERT_EQ(fitCircle(points, centre, radius, {false, false, false}, error, true), 0);
	EXPECT_LT((centre - Eigen::Vector2d(-7.0, 12.0)).norm(), 0.02);
	EXPECT_NEAR(radius, 2.5, 0.02);
}

TEST(LineFit, ImplicitFormOfKnownLines)
{
	struct Case
	{
		// The expected vector (a, b, c) describes a·x + b·y + c = 0 with (a, b) of length 1. The
		// first case is y = 2x + 1, or 2x − y + 1 = 0 divided by √5; the second is vertical and
		// has no slope form.
		std::vector<Eigen::Vector2d> points;
		Eigen::Vector3d expected; // up to sign
	};
	const double s = 1.0 / std::sqrt(5.0);
	const std::vector<Case> cases = {
		{{{0.0, 1.0}, {1.0, 3.0}, {2.0, 5.0}, {-1.0, -1.0}}, Eigen::Vector3d(2.0 * s, -1.0 * s, 1.0 * s)},
		{{{4.0, -1.0}, {4.0, 7.0}, {4.0, 2.0}}, Eigen::Vector3d(1.0, 0.0, -4.0)},
		{{{-3.0, 2.5}, {8.0, 2.5}}, Eigen::Vector3d(0.0, 1.0, -2.5)},
	};
	for (const auto& c : cases)
	{
		Eigen::Vector3d line;
		double error = -1.0;
		ASSERT_EQ(fitLine(c.points, &line, &error), 0);
		// A vector and its negative describe the same line, so the sign is aligned before
		// comparing.
		const double sign = line.dot(c.expected) < 0.0 ? -1.0 : 1.0;
		EXPECT_LT((sign * line - c.expected).norm(), 1e-9);
		EXPECT_NEAR(error, 0.0, 1e-9);
	}
	Eigen::Vector3d line;
	// One point, or two equal ones, give no direction.
	EXPECT_NE(fitLine({{1.0, 1.0}}, &line, nullptr), 0);
	EXPECT_NE(fitLine({{1.0, 1.0}, {1.0, 1.0}}, &line, nullptr), 0);
}

TEST(EllipseFit, RecoversRotatedEllipseFromAPartialArc)
{
	const double angle = 30.0 * std::numbers::pi / 180.0;
	const Ellipse2D truth(Eigen::Vector2d(15.0, -4.0), 12.0 * Eigen::Vector2d(std::cos(angle), std::sin(angle)), 5.0);
	// The arc covers 3 of 6.28 radians, a little less than half of the outline.
	const auto points = arcPoints(truth, -0.4, 2.6, 80, 0.01);
	const auto fitted = fitEllipse(points);
	ASSERT_TRUE(fitted);
	EXPECT_LT((fitted->center() - truth.center()).norm(), 0.05);
	EXPECT_NEAR(fitted->majorLength(), 12.0, 0.05);
	EXPECT_NEAR(fitted->minorLength(), 5.0, 0.05);
	const Eigen::Vector2d axis = fitted->majorSemiAxis().normalized();
	// The axis may point either way, hence the absolute value. The tolerance allows a turn of
	// about 0.8 degrees.
	EXPECT_NEAR(std::abs(axis.dot(Eigen::Vector2d(std::cos(angle), std::sin(angle)))), 1.0, 1e-4);
}

TEST(EllipseFit, RefusesTooFewPointsAndStraightLines)
{
	// An ellipse has five free parameters, so four points cannot fix it.
	EXPECT_FALSE(fitEllipse({{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
	std::vector<Eigen::Vector2d> line;
	for (int i = 0; i < 10; ++i)
		line.emplace_back(i, 2.0 * i);
	EXPECT_FALSE(fitEllipse(line));
}

TEST(Ellipse2D, PointsAndClosestBoundaryPoints)
{
	const Ellipse2D e(Eigen::Vector2d(1.0, 2.0), Eigen::Vector2d(0.0, 4.0), 2.0); // major along +y
	// Parameter 0 is the tip of the major semi-axis: (1, 2) + (0, 4).
	EXPECT_LT((e.getPoint(0.0) - Eigen::Vector2d(1.0, 6.0)).norm(), 1e-12);
	// The minor axis is the major turned by +90 degrees: (−4, 0) scaled to length 2.
	EXPECT_LT((e.getPoint(std::numbers::pi / 2) - Eigen::Vector2d(-1.0, 2.0)).norm(), 1e-12);
	// Points beyond the tips, on the axes, map to the tips: (1, 6) on the major axis and (1 + 2,
	// 2) on the minor one.
	EXPECT_LT((e.closestPointOnBoundary(Eigen::Vector2d(1.0, 10.0)) - Eigen::Vector2d(1.0, 6.0)).norm(), 1e-9);
	EXPECT_LT((e.closestPointOnBoundary(Eigen::Vector2d(7.0, 2.0)) - Eigen::Vector2d(3.0, 2.0)).norm(), 1e-9);
	// A general point: the nearest boundary point has the offset along the boundary normal.
	const Eigen::Vector2d p(4.0, 5.5);
	const Eigen::Vector2d b = e.closestPointOnBoundary(p);
	const Eigen::Vector2d local = b - e.center();
	// The major axis runs along y, so x is divided by 2 and y by 4; a sum of 1 means the point is
	// on the boundary.
	EXPECT_NEAR(std::pow(local.x() / 2.0, 2) + std::pow(local.y() / 4.0, 2), 1.0, 1e-9);
	// The gradient of x² / 4 + y² / 16 without its factor 2. The cross product below is zero when
	// the offset is parallel to it.
	const Eigen::Vector2d normal(local.x() / 4.0, local.y() / 16.0);
	const Eigen::Vector2d offset = p - b;
	EXPECT_NEAR(normal.x() * offset.y() - normal.y() * offset.x(), 0.0, 1e-9);
	// Circle: radial projection.
	const Ellipse2D circle(Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(3.0, 0.0), 3.0);
	// The query point lies inside, so the projection goes outwards, to about (2.12, 2.12).
	EXPECT_LT((circle.closestPointOnBoundary(Eigen::Vector2d(1.0, 1.0)) - Eigen::Vector2d(1.0, 1.0).normalized() * 3.0).norm(),
			  1e-9);
}
