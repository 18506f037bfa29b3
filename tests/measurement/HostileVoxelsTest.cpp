#include "measurement/FiducialExtractionAlgorithm.h"
#include "measurement/FitShapeAlgorithm.h"
#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/measurement/FiducialPhantom.h"

#include "tests/measurement/ProfileVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
	// What one run gave: its status, whether its result is the known one, and its error count.
	struct HostileOutcome
	{
		int status = Algorithm::Unknown;
		bool known = false;
		size_t errors = 0;
	};

	// The crossing of the line along x at y = z = 1 (threshold 50), or nothing.
	HostileOutcome hostileCrossing(const std::vector<float>& values, LineToIsosurfaceIntersectionAlgorithm::ThresholdingMode mode,
							int run, std::optional<double> expected)
	{
		auto set = Testing::profileVolume<float>(values);
		Log::Capture log(Log::Error);
		LineToIsosurfaceIntersectionAlgorithm a(*set);
		a.threshold.setValue(50.0);
		a.thresholdingMode.setValue(mode);
		a.minConsecutiveVoxels.setValue(run);
		a.setLineInPixelCoordinates(Geometry::LineSegment({0, 1, 1}, {std::max(double(values.size()) - 1.0, 1.0), 1, 1}));
		a.compute();
		const auto p = a.getIntersectionInPixelCoordinates();
		const bool known = expected ? p && (*p - Eigen::Vector3d(*expected, 1, 1)).norm() < 1e-9 : !p;
		return {a.status(), known, log.messages().size()};
	}

	// Four 7 mm markers in a 16-bit volume, with `change` applied to the voxels; the known result
	// is the four markers, or none when `change` removes them.
	HostileOutcome hostileFiducials(const std::function<void(TypedImage<unsigned short>&)>& change, bool markersStay = true)
	{
		const std::vector<Marker> markers = {
			{{-7.13, -6.27, -5.02}, 3.5}, {{8.41, -5.66, 4.37}, 3.5}, {{-6.58, 8.03, 6.11}, 3.5}, {{7.77, 7.42, -4.86}, 3.5}};
		FiducialPhantom p = makeFiducialPhantom(Eigen::Vector3i(80, 70, 44), Eigen::Vector3d(0.5, 0.6, 0.8), markers, 25.0);
		change(static_cast<TypedImage<unsigned short>&>(*p.image->mem()));
		Log::Capture log(Log::Error);
		FiducialExtractionAlgorithm a(p.image, FiducialExtractionAlgorithm::ThreeDimensional);
		a.diameter = 7.0;
		a.roiSize = 10.0;
		a.compute();
		if (!markersStay)
			return {a.status(), a.fiducials().empty(), log.messages().size()};
		bool known = a.fiducials().size() == markers.size();
		for (const Marker& m : markers)
		{
			bool matched = false;
			for (const auto& f : a.fiducials())
				matched = matched || (f.center - m.center).norm() < 0.1;
			known = known && matched;
		}
		return {a.status(), known, log.messages().size()};
	}

	// A disk of label 1 (radius 10 mm at 0.8 mm) fitted as `shape`, with `change` applied; the
	// known result is the blob's chords of 20 mm.
	HostileOutcome hostileDiskFit(const std::function<void(TypedImage<unsigned char>&)>& change, FitShapeAlgorithm::ShapeType shape)
	{
		auto mem = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(40, 36, 1));
		mem->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.0), true);
		for (int y = 0; y < 36; ++y)
			for (int x = 0; x < 40; ++x)
				mem->at(x, y) = Eigen::Vector2d((x - 19.5) * 0.8, (y - 17.5) * 0.8).norm() <= 10.0 ? 1 : 0;
		change(*mem);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(mem));
		set->setModality(Data::LABEL);
		Log::Capture log(Log::Error);
		FitShapeAlgorithm a(set.get());
		a.shapeType.setValue(shape);
		a.compute();
		bool known = false;
		if (a.structure() && a.status() == Algorithm::Success)
		{
			const auto chord = [&](int index) {
				const auto m = a.structure()->markers(index, 0.0);
				return (m.second - m.first).norm();
			};
			known = std::abs(chord(0) - 20.0) < 0.8 && std::abs(chord(1) - 20.0) < 0.8;
		}
		return {a.status(), known, log.messages().size()};
	}
}

TEST(MeasurementHostileVoxels, EachAlgorithmLeavesTheVoxelOutOrFailsWithOneCause)
{
	// One voxel that is not finite, a huge outlier (the type's maximum in 16 bits), a constant
	// image and a one-voxel image, for every measurement that reads an image. A run either gives
	// the known result (the one without the voxel, or the one the outlier truly makes) or fails
	// with exactly one error; `mustCompute` cases have a result that the voxel cannot take away.
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	using Mode = LineToIsosurfaceIntersectionAlgorithm::ThresholdingMode;
	const Mode up = LineToIsosurfaceIntersectionAlgorithm::BelowThenAbove;
	const Mode down = LineToIsosurfaceIntersectionAlgorithm::AboveThenBelow;
	const auto hot = [](int x, int y, int z) {
		return [=](TypedImage<unsigned short>& v) { v.at(x, y, z) = 65535; };
	};
	struct Case
	{
		const char* name;
		std::function<HostileOutcome()> run;
		bool mustCompute;
	};
	const std::vector<Case> cases = {
		// The crossing of a dark-to-bright profile is the last dark sample, x = 4.
		{"line: +Inf before the crossing", [&] { return hostileCrossing({0, 0, inf, 0, 0, 100, 100, 100}, up, 1, 4.0); }, false},
		{"line: -Inf before the crossing", [&] { return hostileCrossing({100, 100, -inf, 100, 100, 0, 0, 0}, down, 1, 4.0); }, false},
		{"line: NaN inside the run", [&] { return hostileCrossing({0, 0, 0, 0, 0, 100, nan, 100, 100}, up, 3, 4.0); }, false},
		{"line: NaN beyond the crossing", [&] { return hostileCrossing({0, 0, 0, 0, 0, 100, 100, nan}, up, 1, 4.0); }, true},
		{"line: 1e38 before the crossing", [&] { return hostileCrossing({0, 0, 1e38f, 0, 0, 100, 100}, up, 1, 1.0); }, true},
		{"line: constant", [&] { return hostileCrossing({0, 0, 0, 0, 0, 0}, up, 1, std::nullopt); }, true},
		{"line: one voxel", [&] { return hostileCrossing({100}, up, 1, std::nullopt); }, false},
		{"fiducials: hot voxel far from the markers", [&] { return hostileFiducials(hot(40, 35, 22)); }, true},
		{"fiducials: hot voxel beside a marker", [&] { return hostileFiducials(hot(20, 30, 15)); }, true},
		{"fiducials: constant volume", [&] { return hostileFiducials([](auto& v) { v.fill(1000.0); }, false); }, false},
		{"fit shape: stray label 255", [&] { return hostileDiskFit([](auto& m) { m.at(3, 3) = 255; }, FitShapeAlgorithm::Blob); }, true},
		{"fit shape: stray pixel of the label", [&] { return hostileDiskFit([](auto& m) { m.at(36, 3) = 1; }, FitShapeAlgorithm::Blob); }, true},
		{"fit shape: stray pixel, line", [&] { return hostileDiskFit([](auto& m) { m.at(36, 3) = 1; }, FitShapeAlgorithm::Line2D); }, false},
		{"fit shape: stray pixel, ellipse", [&] { return hostileDiskFit([](auto& m) { m.at(36, 3) = 1; }, FitShapeAlgorithm::EllipseSection); }, false},
		{"fit shape: constant label map, line", [&] { return hostileDiskFit([](auto& m) { m.fill(1.0); }, FitShapeAlgorithm::Line2D); }, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const HostileOutcome o = c.run();
		if (c.mustCompute)
		{
			EXPECT_EQ(o.status, Algorithm::Success);
		}
		if (o.status == Algorithm::Success)
		{
			EXPECT_TRUE(o.known) << "success with a result the voxel spoilt";
		}
		else
		{
			EXPECT_EQ(o.errors, 1u) << "status " << o.status;
		}
	}

	// The smallest images: a one-voxel volume holds no marker region, a one-pixel label map no
	// shape; both fail with one error.
	auto one = std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(1, 1, 1));
	one->at(0, 0, 0) = 1000;
	SharedImageSet oneSet(one);
	for (const auto shape : {FitShapeAlgorithm::Blob, FitShapeAlgorithm::Line2D, FitShapeAlgorithm::EllipseSection})
	{
		auto pixel = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(1, 1, 1));
		pixel->at(0, 0) = 1;
		SharedImageSet labels(pixel);
		labels.setModality(Data::LABEL);
		Log::Capture log(Log::Error);
		FitShapeAlgorithm a(&labels);
		a.shapeType.setValue(shape);
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Error) << int(shape);
		EXPECT_EQ(log.messages().size(), 1u) << int(shape);
	}
	Log::Capture log(Log::Error);
	FiducialExtractionAlgorithm a(oneSet.get(0), FiducialExtractionAlgorithm::ThreeDimensional);
	a.compute();
	EXPECT_NE(a.status(), Algorithm::Success);
	EXPECT_EQ(log.messages().size(), 1u);
}
