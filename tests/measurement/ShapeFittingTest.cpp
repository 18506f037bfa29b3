#include "measurement/FitShapeAlgorithm.h"
#include "measurement/ReferenceShape.h"
#include "measurement/SegmentedStructure.h"
#include "sdk/lib/geometry/Ellipse2D.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <type_traits>

using namespace Quorvane;
using namespace Quorvane::Seg;

namespace
{
	constexpr double Degree = std::numbers::pi / 180.0;

	// A 2D label map of w x h pixels at `spacing`, label 1 where `inside` holds for the pixel's
	// centred physical position (mm), which is also its world position (identity matrix).
	std::unique_ptr<SharedImageSet> labelMap(int w, int h, double spacing,
											 const std::function<bool(const Eigen::Vector2d&)>& inside)
	{
		auto mem = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(w, h, 1));
		mem->setSpacing(Eigen::Vector3d(spacing, spacing, 1.0), true);
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				const Eigen::Vector2d p((x - 0.5 * (w - 1)) * spacing, (y - 0.5 * (h - 1)) * spacing);
				mem->at(x, y) = inside(p) ? 1 : 0;
			}
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(mem));
		set->setModality(Data::LABEL);
		return set;
	}

	double length(const Segment& s) { return (s.second - s.first).norm(); }

}

TEST(ShapeFitting, DiskGivesABlobWithItsDiameterAsChords)
{
	const double r = 10.0;
	auto set = labelMap(40, 36, 0.8, [&](const Eigen::Vector2d& p) { return (p - Eigen::Vector2d(1.2, -0.9)).norm() <= r; });
	FitShapeAlgorithm a(set.get());
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	const SegmentedStructure* s = a.structure();
	ASSERT_TRUE(s);
	EXPECT_EQ(s->numMarkers(), 2);
	EXPECT_EQ(s->numAxes(), 0);
	EXPECT_EQ(s->numContours(), 1);
	const Segment vertical = s->markers(0, 0.0);
	const Segment horizontal = s->markers(1, 0.0);
	EXPECT_NEAR(vertical.first.x(), vertical.second.x(), 1e-12);
	EXPECT_NEAR(horizontal.first.y(), horizontal.second.y(), 1e-12);
	EXPECT_NEAR(length(vertical), 2.0 * r, 0.8);
	EXPECT_NEAR(length(horizontal), 2.0 * r, 0.8);
	EXPECT_NEAR(0.5 * (vertical.first.y() + vertical.second.y()), -0.9, 0.4);
	EXPECT_NEAR(0.5 * (horizontal.first.x() + horizontal.second.x()), 1.2, 0.4);
	for (const auto& p : s->contour(0))
		EXPECT_NEAR((p.head<2>() - Eigen::Vector2d(1.2, -0.9)).norm(), r, 0.8);
	// The ends of the range are the bounding box's edges: chords that shrink to the extreme point.
	EXPECT_LT(length(s->markers(0, 1.0)), 1.5);
}

TEST(ShapeFitting, ElongatedBandGivesALineAlongItWithItsWidth)
{
	const double angle = 30.0 * Degree;
	const Eigen::Vector2d direction(std::cos(angle), std::sin(angle));
	const Eigen::Vector2d normal(-direction.y(), direction.x());
	const double halfWidth = 3.0, halfLength = 25.0;
	auto set = labelMap(80, 60, 1.0, [&](const Eigen::Vector2d& p) {
		return std::abs(p.dot(normal) - 2.0) <= halfWidth && std::abs(p.dot(direction)) <= halfLength;
	});
	FitShapeAlgorithm a(set.get());
	a.shapeType.setValue(FitShapeAlgorithm::Line2D);
	a.margin.setValue(2.0);
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	const auto* line = dynamic_cast<const SegmentedLine2DStructure*>(a.structure());
	ASSERT_TRUE(line);
	EXPECT_EQ(line->numMarkers(), 1);
	EXPECT_EQ(line->numAxes(), 1);
	const Segment axis = line->axis(0);
	const Eigen::Vector2d fitted = (axis.second - axis.first).head<2>().normalized();
	EXPECT_LT(std::acos(std::min(1.0, std::abs(fitted.dot(direction)))), 1.0 * Degree);
	// The axis spans the band's length less the margin at both ends.
	EXPECT_NEAR(length(axis), 2.0 * halfLength - 4.0, 1.5);
	for (double offset : {-0.8, 0.0, 0.5})
	{
		const Segment width = line->markers(0, offset);
		// The marker runs between boundary pixel centres, which lie on average half a pixel
		// inside the band's edges: one pixel less than the edge-to-edge width.
		EXPECT_NEAR(length(width), 2.0 * halfWidth - 1.0, 1.0) << offset;
		EXPECT_LT(std::abs((width.second - width.first).head<2>().normalized().dot(direction)), std::sin(2.0 * Degree));
	}
}

TEST(ShapeFitting, EllipticArcBandGivesItsEllipseAndThickness)
{
	const Eigen::Vector2d centre(-4.0, 3.0);
	const double a0 = 40.0, b0 = 24.0, phi = 20.0 * Degree, thickness = 4.0;
	const Geometry::Ellipse2D truth(centre, a0 * Eigen::Vector2d(std::cos(phi), std::sin(phi)), b0);
	auto set = labelMap(120, 100, 1.0, [&](const Eigen::Vector2d& p) {
		// Within half the thickness of the ellipse, along the arc t in [−1.7, 1.7].
		const Eigen::Vector2d b = truth.closestPointOnBoundary(p);
		const Eigen::Vector2d d = b - centre;
		const double u = std::cos(phi) * d.x() + std::sin(phi) * d.y();
		const double v = -std::sin(phi) * d.x() + std::cos(phi) * d.y();
		return std::abs(std::atan2(v / b0, u / a0)) <= 1.7 && (p - b).norm() <= 0.5 * thickness;
	});
	FitShapeAlgorithm a(set.get());
	a.shapeType.setValue(FitShapeAlgorithm::EllipseSection);
	a.margin.setValue(0.2);
	a.compute();
	ASSERT_EQ(a.status(), Algorithm::Success);
	const auto* structure = dynamic_cast<const SegmentedEllipseStructure*>(a.structure());
	ASSERT_TRUE(structure);
	const auto& ellipse = structure->reference().ellipse();
	const Eigen::Vector2d major = ellipse.majorSemiAxis().normalized();
	EXPECT_LT(std::acos(std::min(1.0, std::abs(major.dot(Eigen::Vector2d(std::cos(phi), std::sin(phi)))))), 1.0 * Degree);
	EXPECT_NEAR(ellipse.majorLength(), a0, 1.0);
	EXPECT_NEAR(ellipse.minorLength(), b0, 1.0);
	EXPECT_LT((ellipse.center() - centre).norm(), 1.0);
	// The arc runs round parametric angle 0 and is trimmed by the margin.
	EXPECT_NEAR(structure->reference().lowerBound(0), -1.7 + 0.2, 0.1);
	EXPECT_NEAR(structure->reference().upperBound(0), 1.7 - 0.2, 0.1);
	const Segment across = structure->markers(0, 0.0);
	const Eigen::Vector2d mid = 0.5 * (across.first + across.second).head<2>();
	EXPECT_LT((mid - ellipse.getPoint(0.0)).norm(), 1.0);
	// Between boundary pixel centres: one pixel less than the edge-to-edge thickness, within a pixel.
	EXPECT_NEAR(length(across), thickness - 1.0, 1.0);
}

TEST(ShapeFitting, EveryFailureFailsWithItsCause)
{
	// A label that is absent, a single pixel (whose outline resamples to one point: no chord can
	// be placed on it), or only on the frame's outermost column fits no shape: status 1, and the
	// first error logged names the shape, the label and the cause.
	auto empty = labelMap(20, 20, 1.0, [](const Eigen::Vector2d&) { return false; });
	auto dot = labelMap(21, 21, 1.0, [](const Eigen::Vector2d& p) { return p.norm() < 0.5; });
	auto edge = labelMap(21, 21, 1.0, [](const Eigen::Vector2d& p) { return p.x() < -9.5; });
	struct Case
	{
		SharedImageSet* labels;
		FitShapeAlgorithm::ShapeType shape;
		std::string error;
	};
	const std::vector<Case> cases = {
		{empty.get(), FitShapeAlgorithm::Blob, "Cannot fit a blob to label 1: it has no pixels in the frame"},
		{empty.get(), FitShapeAlgorithm::Line2D, "Cannot fit a line to label 1: it has no pixels in the frame"},
		{empty.get(), FitShapeAlgorithm::EllipseSection,
		 "Cannot fit an ellipse section to label 1: it has no pixels in the frame"},
		{dot.get(), FitShapeAlgorithm::Blob, "Cannot fit a blob to label 1: its outline is too small to place markers on"},
		{dot.get(), FitShapeAlgorithm::Line2D, "Cannot fit a line to label 1: no line fits its pixels"},
		{dot.get(), FitShapeAlgorithm::EllipseSection, "Cannot fit an ellipse section to label 1: no ellipse fits its pixels"},
		{edge.get(), FitShapeAlgorithm::Blob,
		 "Cannot fit a blob to label 1: it has no outline inside the frame's outermost rows and columns"},
	};
	for (const Case& c : cases)
	{
		Log::Capture log(Log::Error);
		FitShapeAlgorithm a(c.labels);
		a.shapeType.setValue(c.shape);
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Error) << c.error;
		const auto messages = log.messages();
		ASSERT_FALSE(messages.empty()) << c.error;
		EXPECT_EQ(messages.front().text, c.error);
	}

	// A shape type outside 0–2 is refused even before any structure exists.
	Log::Capture log(Log::Error);
	FitShapeAlgorithm unknown(dot.get());
	unknown.shapeType.value = FitShapeAlgorithm::ShapeType(7);
	unknown.compute();
	EXPECT_EQ(unknown.status(), Algorithm::InvalidInput);
	EXPECT_EQ(unknown.structure(), nullptr);
	EXPECT_TRUE(log.contains("Unknown shape type 7", Log::Error));
}

TEST(ShapeFitting, ReferenceFramesAndMargins)
{
	// The line x = y through the origin: |a| = |b| puts the origin on the y axis.
	Line2DReferenceShape line(std::vector<Eigen::Vector2d>{{-2, -2}, {0, 0}, {3, 3}});
	ASSERT_TRUE(line.isOk());
	EXPECT_NEAR(line.origin().x(), 0.0, 1e-12);
	const Eigen::Vector3d local = line.worldToLocal(Eigen::Vector3d(1.0, 2.0, 5.0));
	EXPECT_NEAR(std::abs(local.y()), 1.0 / std::sqrt(2.0), 1e-12);
	EXPECT_EQ(local.z(), 5.0);
	EXPECT_LT((line.localToWorld(local) - Eigen::Vector3d(1.0, 2.0, 5.0)).norm(), 1e-12);
	EXPECT_NEAR(line.upperBound(0) - line.lowerBound(0), 5.0 * std::sqrt(2.0), 1e-12);
	line.addMargin(1.0, 0);
	EXPECT_NEAR(line.upperBound(0) - line.lowerBound(0), 5.0 * std::sqrt(2.0) - 2.0, 1e-12);
	line.addMargin(100.0, 0);
	EXPECT_EQ(line.lowerBound(0), line.upperBound(0));

	// All points at one place: no range along the line.
	Log::Capture log(Log::Warning);
	Line2DReferenceShape degenerate(std::vector<Eigen::Vector2d>{{1, 1}, {1, 1}});
	EXPECT_FALSE(degenerate.isOk());

	// Ellipse frame: local (t, s) and back.
	std::vector<Eigen::Vector2d> points;
	for (int k = 0; k < 50; ++k)
	{
		const double t = -1.0 + 2.0 * k / 49.0;
		points.emplace_back(5.0 + 6.0 * std::cos(t), 1.0 + 3.0 * std::sin(t));
	}
	EllipseReferenceShape ellipse(points);
	ASSERT_TRUE(ellipse.isOk());
	const Eigen::Vector3d outside(12.0, 1.5, 0.0);
	const Eigen::Vector3d tl = ellipse.worldToLocal(outside);
	EXPECT_GT(tl.y(), 0.0);
	EXPECT_LT((ellipse.localToWorld(tl) - outside).norm(), 1e-6);
	EXPECT_NEAR(ellipse.lowerBound(0), -1.0, 1e-3);
	EXPECT_NEAR(ellipse.upperBound(0), 1.0, 1e-3);
}

TEST(ShapeFitting, StructuresWithAReferenceCannotBeCopied)
{
	// A copy would keep pointing at the original's reference.
	static_assert(!std::is_copy_constructible_v<SegmentedLine2DStructure>);
	static_assert(!std::is_copy_constructible_v<SegmentedEllipseStructure>);
	static_assert(!std::is_copy_assignable_v<SegmentedLine2DStructure>);
	// Built from a reference by value: the structure uses its own copy.
	auto reference = std::make_unique<Line2DReferenceShape>(std::vector<Eigen::Vector2d>{{0, 0}, {10, 0}});
	SegmentedLine2DStructure s(*reference, {{2, 1, 0}, {8, 1, 0}, {2, -1, 0}, {8, -1, 0}});
	reference.reset();
	EXPECT_TRUE(s.isOk());
	EXPECT_NEAR(length(s.markers(0, 0.0)), 2.0, 1e-9);
}

TEST(ShapeFitting, Compatibility)
{
	auto set = labelMap(10, 10, 1.0, [](const Eigen::Vector2d&) { return true; });
	Algorithm* created = nullptr;
	EXPECT_TRUE(FitShapeAlgorithm::createCompatible(DataList{set.get()}, &created));
	delete created;
	set->setModality(Data::CT);
	EXPECT_FALSE(FitShapeAlgorithm::createCompatible(DataList{set.get()}, nullptr));
}

TEST(ShapeFitting, ThinAndDegenerateObjectsGiveTheirMarkerOrFailWithTheCause)
{
	// Objects of one to three pixels across at 0.6 mm, in a 30 x 30 frame (world = centred mm).
	// Every shape either fails with its cause logged, or gives markers whose ends lie on the
	// object (within a pixel's diagonal of a labelled pixel centre) with the known width: boundary pixel
	// centre to centre, so one pixel less than the width in pixels. Objects without pixels on
	// both sides of a fitted reference (a line one pixel wide, two pixels, one pixel) cannot be
	// measured across it.
	constexpr double s = 0.6;
	const double diagonal = std::sqrt(2.0) * s * (1.0 + 1e-9);
	constexpr int N = 30;
	using Pixels = std::vector<Eigen::Vector2i>;
	const auto run = [](int x0, int y0, int dx, int dy, int count) {
		Pixels p;
		for (int k = 0; k < count; ++k)
			p.emplace_back(x0 + k * dx, y0 + k * dy);
		return p;
	};
	const auto band = [&](int rows, int length) {
		Pixels p;
		for (int r = 0; r < rows; ++r)
			for (const auto& q : run(8, 14 + r, 1, 0, length))
				p.push_back(q);
		return p;
	};
	// A line of slope 1/3, one pixel wide: pixels at the nearest row to each column.
	Pixels shallow;
	for (int x = 6; x < 24; ++x)
		shallow.emplace_back(x, 10 + int(std::lround((x - 6) / 3.0)));
	const double noWidth = -1.0; // no known marker: the shape must fail
	struct Case
	{
		const char* name;
		Pixels pixels;
		FitShapeAlgorithm::ShapeType shape;
		double width; // known marker length in mm, or noWidth
	};
	const std::vector<Case> cases = {
		{"horizontal line 1 px", run(7, 15, 1, 0, 15), FitShapeAlgorithm::Line2D, noWidth},
		{"vertical line 1 px", run(15, 7, 0, 1, 15), FitShapeAlgorithm::Line2D, noWidth},
		{"diagonal line 1 px", run(7, 7, 1, 1, 15), FitShapeAlgorithm::Line2D, noWidth},
		{"two vertical pixels", run(12, 12, 0, 1, 2), FitShapeAlgorithm::Line2D, noWidth},
		{"two diagonal pixels", run(12, 12, 1, 1, 2), FitShapeAlgorithm::Line2D, noWidth},
		{"two horizontal pixels", run(12, 12, 1, 0, 2), FitShapeAlgorithm::Line2D, noWidth},
		{"one pixel", run(12, 12, 1, 0, 1), FitShapeAlgorithm::Line2D, noWidth},
		{"band 2 px", band(2, 15), FitShapeAlgorithm::Line2D, 1.0 * s},
		{"band 3 px", band(3, 15), FitShapeAlgorithm::Line2D, 2.0 * s},
		{"shallow line 1 px", shallow, FitShapeAlgorithm::Line2D, 0.5 * s},
		{"horizontal line 1 px", run(7, 15, 1, 0, 15), FitShapeAlgorithm::EllipseSection, noWidth},
		{"diagonal line 1 px", run(7, 7, 1, 1, 15), FitShapeAlgorithm::EllipseSection, noWidth},
		{"two vertical pixels", run(12, 12, 0, 1, 2), FitShapeAlgorithm::EllipseSection, noWidth},
		{"one pixel", run(12, 12, 1, 0, 1), FitShapeAlgorithm::EllipseSection, noWidth},
		{"band 2 px", band(2, 15), FitShapeAlgorithm::EllipseSection, 1.0 * s},
		{"band 3 px", band(3, 15), FitShapeAlgorithm::EllipseSection, 2.0 * s},
		{"shallow line 1 px", shallow, FitShapeAlgorithm::EllipseSection, 0.5 * s},
		{"horizontal line 1 px", run(7, 15, 1, 0, 15), FitShapeAlgorithm::Blob, 1.0 * s},
		{"band 3 px", band(3, 15), FitShapeAlgorithm::Blob, 3.0 * s},
		{"two vertical pixels", run(12, 12, 0, 1, 2), FitShapeAlgorithm::Blob, noWidth},
		{"one pixel", run(12, 12, 1, 0, 1), FitShapeAlgorithm::Blob, noWidth},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.name << ", shape " << int(c.shape));
		auto set = labelMap(N, N, s, [](const Eigen::Vector2d&) { return false; });
		auto* pixels = dynamic_cast<TypedImage<unsigned char>*>(set->get(0)->mem());
		for (const auto& p : c.pixels)
			pixels->at(p.x(), p.y()) = 1;
		Log::Capture log(Log::Error);
		FitShapeAlgorithm a(set.get());
		a.shapeType.setValue(c.shape);
		a.compute();
		if (c.width == noWidth)
		{
			EXPECT_EQ(a.status(), Algorithm::Error);
			const auto messages = log.messages();
			EXPECT_EQ(messages.size(), 1u);
			if (!messages.empty())
			{
				EXPECT_EQ(messages.front().text.rfind("Cannot fit ", 0), 0u) << messages.front().text;
			}
			continue;
		}
		if (a.status() != Algorithm::Success)
		{
			// A shape that cannot carry a marker on this object may fail, naming why.
			EXPECT_EQ(a.status(), Algorithm::Error);
			EXPECT_TRUE(log.contains("Cannot fit ", Log::Error));
			continue;
		}
		const SegmentedStructure* structure = a.structure();
		if (!structure)
		{
			ADD_FAILURE() << "success without a structure";
			continue;
		}
		const auto onObject = [&](const Eigen::Vector3d& w) {
			double nearest = std::numeric_limits<double>::infinity();
			for (const auto& p : c.pixels)
				nearest = std::min(nearest, (set->get(0)->pixelToWorld(Eigen::Vector3d(p.x(), p.y(), 0.0)) - w).norm());
			return nearest;
		};
		for (int index = 0; index < structure->numMarkers(); ++index)
			for (const double offset : {-1.0, -0.5, 0.0, 0.5, 1.0})
			{
				const Segment m = structure->markers(index, offset);
				EXPECT_LE(onObject(m.first), diagonal) << m.first.transpose() << " at " << offset;
				EXPECT_LE(onObject(m.second), diagonal) << m.second.transpose() << " at " << offset;
			}
		// The width across the middle; the blob's chord across the long side is its first marker
		// for a horizontal object.
		EXPECT_NEAR(length(structure->markers(0, 0.0)), c.width, 0.5 * s);
	}
}
