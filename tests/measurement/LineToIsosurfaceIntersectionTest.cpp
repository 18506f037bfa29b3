/*
 * Checks where a line through a volume crosses a threshold, on a synthetic ball with a known
 * surface and on short profiles along x whose crossing can be counted by hand. Each test sets
 * threshold, mode and line, calls compute and then reads the status and the optional intersection.
 * The two are separate: a line without a crossing still ends in Success, only with no point. The
 * reported point is the last sample before the run that crosses the threshold, not an interpolated
 * surface position.
 */
#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "tests/measurement/FiducialPhantom.h"

#include "tests/measurement/ProfileVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

TEST(LineToIsosurfaceIntersection, BallCrossedFromOutsideAlongSeveralDirections)
{
	const Eigen::Vector3d spacing(1.0, 1.0, 1.0);
	const Marker ball{{1.3, -2.4, 0.7}, 12.0};
	const FiducialPhantom phantom = makeFiducialPhantom(Eigen::Vector3i(48, 48, 48), spacing, {ball}, 0.0);
	// One algorithm object serves all directions, so each compute must replace the result of the
	// line before.
	LineToIsosurfaceIntersectionAlgorithm a(*phantom.set);
	a.threshold.setValue(700.0); // half-way between 200 and 1200
	a.thresholdingMode.setValue(LineToIsosurfaceIntersectionAlgorithm::BelowThenAbove);
	const std::vector<Eigen::Vector3d> directions = {
		{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, Eigen::Vector3d(1, 1, 0).normalized(), Eigen::Vector3d(-1, 2, -2).normalized(),
		Eigen::Vector3d(0.3, -0.2, 0.9).normalized()};
	for (const Eigen::Vector3d& d : directions)
	{
		// From 22 mm outside the centre inwards, in world coordinates.
		const Eigen::Vector3d start = ball.center - 22.0 * d;
		a.setLineInWorldCoordinates(Geometry::LineSegment(start, ball.center));
		a.compute();
		ASSERT_EQ(a.status(), Algorithm::Success);
		const auto found = a.getIntersectionInWorldCoordinates();
		ASSERT_TRUE(found) << d.transpose();
		// The line aims at the centre, so it meets the surface exactly one radius before it.
		const Eigen::Vector3d analytic = ball.center - ball.radius * d;
		// The reported point is the last sample before the surface: on the near side, within a step.
		EXPECT_LE((*found - analytic).norm(), 1.0 + 0.15) << d.transpose();
		// The point may not lie inside the ball; 0.15 mm allows for the blurred voxels at the
		// surface.
		EXPECT_GE((*found - ball.center).norm(), ball.radius - 0.15) << d.transpose();
		const auto pixel = a.getIntersectionInPixelCoordinates();
		ASSERT_TRUE(pixel);
		EXPECT_LT((phantom.image->pixelToWorld(*pixel) - *found).norm(), 1e-9);
		const auto cylindrical = a.getIntersectionCylindricalCoordinates();
		ASSERT_TRUE(cylindrical);
		// The first component is the height z and the second the angle around the z axis in
		// radians.
		EXPECT_DOUBLE_EQ(cylindrical->x(), found->z());
		EXPECT_DOUBLE_EQ(cylindrical->y(), std::atan2(found->y(), found->x()));
	}
}

TEST(LineToIsosurfaceIntersection, RunLengthDecidesTheCrossing)
{
	// One bright sample at x = 5 stands alone, and the lasting bright run begins at x = 8.
	auto set = profileVolume<short>({0, 0, 0, 0, 0, 100, 0, 0, 100, 100, 100, 100, 100, 100, 100, 100});
	LineToIsosurfaceIntersectionAlgorithm a(*set);
	a.threshold.setValue(50.0);
	a.thresholdingMode.setValue(LineToIsosurfaceIntersectionAlgorithm::BelowThenAbove);
	struct Case
	{
		int run;
		bool found;
		double x;
	};
	// A run of 1 accepts the lone sample at 5 and reports 4. A run of 3 passes over it, accepts
	// the samples from 8 on and reports 7. A run of 0 finds nothing, yet is no error.
	for (const Case c : {Case{1, true, 4.0}, Case{3, true, 7.0}, Case{0, false, 0.0}})
	{
		a.minConsecutiveVoxels.setValue(c.run);
		a.setLineInPixelCoordinates(Geometry::LineSegment({0, 1, 1}, {15, 1, 1}));
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Success);
		const auto p = a.getIntersectionInPixelCoordinates();
		ASSERT_EQ(p.has_value(), c.found) << c.run;
		if (c.found)
		{
			EXPECT_LT((*p - Eigen::Vector3d(c.x, 1, 1)).norm(), 1e-12) << c.run;
		}
	}
}

TEST(LineToIsosurfaceIntersection, RunAtTheFirstSampleOfAnUnmovedStartIsNoCrossing)
{
	auto set = profileVolume<short>({-1000, -1000, -1000, 0, 0, 0, 0, 0});
	LineToIsosurfaceIntersectionAlgorithm a(*set);
	// Captures from Info upwards, since finding no intersection is not logged as an error.
	Log::Capture log(Log::Info);
	a.setLineInPixelCoordinates(Geometry::LineSegment({0, 1, 1}, {7, 1, 1}));
	a.compute(); // default: −950, AboveThenBelow: the first sample is already below
	EXPECT_EQ(a.status(), Algorithm::Success);
	EXPECT_FALSE(a.getIntersectionInPixelCoordinates());
	// The range covers only the samples visited: the search ends at the first one, so the zeros
	// from x = 3 on do not appear in it.
	EXPECT_TRUE(log.contains("No intersection found: range of values on path: [-1000:-1000]"));
	a.thresholdingMode.setValue(LineToIsosurfaceIntersectionAlgorithm::BelowThenAbove);
	a.compute();
	// In the other direction the first sample above -950 is at x = 3, so the one before it, x = 2,
	// is reported.
	const auto p = a.getIntersectionInPixelCoordinates();
	ASSERT_TRUE(p);
	EXPECT_LT((*p - Eigen::Vector3d(2, 1, 1)).norm(), 1e-12);
}

TEST(LineToIsosurfaceIntersection, FailuresAndUnboundedLines)
{
	// Every failure logs an error that says what went wrong.
	auto set = profileVolume<short>({0, 0, 0, 0, 0, 0, 100, 100, 100, 100});
	const double nan = std::nan("");
	struct Case
	{
		std::optional<Geometry::LineSegment> line;
		int mode;
		int status;
		std::string error;
	};
	// The line from 1 to 1.5 is half a voxel long. The one from -5 to 0.5 is long enough as given,
	// but only about half a voxel of it lies inside the volume, so the length must be judged after
	// clipping. The line at y = 50 misses the volume altogether.
	const std::vector<Case> cases = {
		{std::nullopt, 1, Algorithm::IncompleteInput, "No line was set"},
		{Geometry::LineSegment({1, 1, 1}, {1, 1, 1}), 1, Algorithm::InvalidInput, "start and end coincide"},
		{Geometry::LineSegment({1, nan, 1}, {3, 1, 1}), 1, Algorithm::InvalidInput, "not a finite number"},
		{Geometry::LineSegment({1, 1, 1}, {1.5, 1, 1}), 1, Algorithm::InvalidInput, "less than one voxel step"},
		{Geometry::LineSegment({-5, 1, 1}, {0.5, 1, 1}), 1, Algorithm::InvalidInput, "less than one voxel step"},
		{Geometry::LineSegment({-5, 50, 1}, {20, 50, 1}), 1, Algorithm::InvalidInput, "does not intersect with volume"},
		{Geometry::LineSegment({1, 1, 1}, {8, 1, 1}), 5, Algorithm::InvalidInput, "Invalid thresholding mode"},
	};
	for (const Case& c : cases)
	{
		LineToIsosurfaceIntersectionAlgorithm a(*set);
		a.threshold.setValue(50.0);
		a.thresholdingMode.value = LineToIsosurfaceIntersectionAlgorithm::ThresholdingMode(c.mode);
		// The first case leaves the line unset, which gives IncompleteInput and not InvalidInput.
		if (c.line)
			a.setLineInPixelCoordinates(*c.line);
		Log::Capture log(Log::Error);
		a.compute();
		EXPECT_EQ(a.status(), c.status) << c.error;
		EXPECT_FALSE(a.getIntersectionInWorldCoordinates()) << c.error;
		const auto messages = log.messages();
		// Must stop the case here, because front() on an empty list is undefined.
		ASSERT_FALSE(messages.empty()) << c.error;
		EXPECT_NE(messages.front().text.find(c.error), std::string::npos) << messages.front().text;
	}

	LineToIsosurfaceIntersectionAlgorithm a(*set);
	a.threshold.setValue(50.0);
	a.thresholdingMode.setValue(LineToIsosurfaceIntersectionAlgorithm::BelowThenAbove);

	// An unbounded line from outside: 2147483647 steps plus one must not overflow.
	a.setLineInPixelCoordinates(Geometry::Line({-3.0, 1, 1}, {2.0, 0, 0}));
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Success);
	const auto p = a.getIntersectionInPixelCoordinates();
	ASSERT_TRUE(p);
	EXPECT_NEAR(p->x(), 5.001, 1e-9); // moved 0.001 inside, first bright sample at 6.001
}

TEST(LineToIsosurfaceIntersection, ParametersAndCompatibility)
{
	auto set = profileVolume<short>({0, 0, 0});
	LineToIsosurfaceIntersectionAlgorithm a(*set);
	Properties p;
	// Pins the parameter names and defaults under which the settings are exported; renaming one or
	// changing its default fails here.
	a.configuration(&p);
	double threshold = 0.0;
	EXPECT_TRUE(p.param("threshold", threshold));
	EXPECT_EQ(threshold, -950.0);
	int run = 0;
	EXPECT_TRUE(p.param("minConsecutiveVoxels", run));
	EXPECT_EQ(run, 1);
	EXPECT_EQ(a.thresholdingMode.attribute("values"), "AboveThenBelow,BelowThenAbove");

	EXPECT_TRUE(LineToIsosurfaceIntersectionAlgorithm::createCompatible(DataList{set.get()}, nullptr));
	// Only the modality changes between the two calls, so it alone turns acceptance into refusal.
	set->setModality(Data::MR);
	EXPECT_FALSE(LineToIsosurfaceIntersectionAlgorithm::createCompatible(DataList{set.get()}, nullptr));
}
