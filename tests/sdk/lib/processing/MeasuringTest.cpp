#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Measuring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace Quorvane;

namespace
{
	// An image whose voxels hold 100 + 900 × (fraction of the voxel inside), by 4-fold
	// supersampling per axis, plus seeded noise; `inside` takes the voxel position in mm.
	std::unique_ptr<SharedImageSet> render(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
										   const std::function<bool(const Eigen::Vector3d&)>& inside, double noise)
	{
		auto mem = std::make_shared<TypedImage<unsigned short>>(size);
		mem->setSpacing(spacing, true);
		std::mt19937 generator(5);
		std::normal_distribution<double> jitter(0.0, noise);
		const int sz = size.z() > 1 ? 4 : 1;
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
				{
					int count = 0;
					for (int k = 0; k < 16 * sz; ++k)
					{
						const Eigen::Vector3d offset((k % 4 + 0.5) / 4 - 0.5, ((k / 4) % 4 + 0.5) / 4 - 0.5,
													 sz > 1 ? (k / 16 + 0.5) / 4 - 0.5 : 0.0);
						count += inside((Eigen::Vector3d(x, y, z) + offset).cwiseProduct(spacing)) ? 1 : 0;
					}
					mem->at(x, y, z) = static_cast<unsigned short>(
						std::lround(100.0 + 900.0 * count / (16.0 * sz) + (noise > 0 ? jitter(generator) : 0.0)));
				}
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(mem));
	}

	// The world position of a point given in mm from voxel 0 of the first frame.
	Eigen::Vector3d world(const SharedImageSet& set, const Eigen::Vector3d& mm)
	{
		return set.get(0)->pixelToWorld(mm.cwiseQuotient(set.get(0)->descriptor().spacing));
	}

	// Whether each expected point has a distinct found point within `tolerance`.
	void expectSamePoints(std::vector<Eigen::Vector3d> found, const std::vector<Eigen::Vector3d>& expected, double tolerance)
	{
		ASSERT_EQ(found.size(), expected.size());
		for (const auto& e : expected)
		{
			auto nearest = std::min_element(found.begin(), found.end(), [&](const auto& a, const auto& b) {
				return (a - e).norm() < (b - e).norm();
			});
			EXPECT_LT((*nearest - e).norm(), tolerance) << e.transpose() << " found " << nearest->transpose();
			found.erase(nearest);
		}
	}
}

TEST(Measuring, RectangleCornersInOrder)
{
	const Eigen::Vector3d spacing(0.5, 0.7, 1.0);
	// A rectangle turned by 15 degrees about (20, 18) mm, half sizes 9 x 5 mm.
	const double angle = 15.0 * M_PI / 180.0;
	const Eigen::Vector2d centre(20.0, 18.0), u(std::cos(angle), std::sin(angle)), v(-u.y(), u.x());
	auto set = render(Eigen::Vector3i(80, 52, 1), spacing, [&](const Eigen::Vector3d& p) {
		const Eigen::Vector2d d = p.head<2>() - centre;
		return std::abs(d.dot(u)) <= 9.0 && std::abs(d.dot(v)) <= 5.0;
	}, 10.0);
	Measuring m(set.get());
	m.setMode(Measuring::Rectangle);
	m.setContrast(0.2 / 65536.0);
	m.compute();
	ASSERT_EQ(m.status(), Algorithm::Success);
	std::vector<Eigen::Vector3d> expected;
	for (const auto& [a, b] : {std::pair{-9.0, -5.0}, std::pair{9.0, -5.0}, std::pair{9.0, 5.0}, std::pair{-9.0, 5.0}})
	{
		const Eigen::Vector2d c = centre + a * u + b * v;
		expected.push_back(world(*set, Eigen::Vector3d(c.x(), c.y(), 0.0)));
	}
	expectSamePoints(m.resultPoints(), expected, 0.25);
	// Consecutive result points are neighbours: the four edges have the two side lengths.
	const auto& r = m.resultPoints();
	for (int i = 0; i < 4; ++i)
	{
		const double side = (r[size_t((i + 1) % 4)] - r[size_t(i)]).norm();
		EXPECT_TRUE(std::abs(side - 18.0) < 0.4 || std::abs(side - 10.0) < 0.4) << side;
	}
}

TEST(Measuring, CircleDirectionsDecideWhatIsFound)
{
	const Eigen::Vector3d spacing(0.6, 0.6, 1.0);
	// A bright disk of radius 6 mm and, apart from it, a dark hole of radius 4 mm in a bright patch.
	const Eigen::Vector2d disk(12.0, 15.0), hole(33.0, 15.0);
	auto set = render(Eigen::Vector3i(75, 50, 1), spacing, [&](const Eigen::Vector3d& p) {
		const Eigen::Vector2d q = p.head<2>();
		if ((q - disk).norm() <= 6.0)
			return true;
		return (q - hole).norm() > 4.0 && std::abs(q.x() - hole.x()) < 8.0 && std::abs(q.y() - hole.y()) < 8.0;
	}, 5.0);
	struct Case
	{
		int mode;
		Eigen::Vector2d centre;
		double radius;
	};
	// A bright disk has gradients pointing inwards; the hole's point outwards.
	for (const Case& c : {Case{Measuring::CircleInwards, disk, 6.0}, Case{Measuring::CircleOutwards, hole, 4.0}})
	{
		Measuring m(set.get());
		m.setMode(c.mode);
		m.setContrast(0.2 / 65536.0);
		m.compute();
		ASSERT_EQ(m.status(), Algorithm::Success) << c.mode;
		ASSERT_EQ(m.resultPoints().size(), 2u);
		EXPECT_LT((m.resultPoints()[0] - world(*set, Eigen::Vector3d(c.centre.x(), c.centre.y(), 0.0))).norm(), 0.1)
			<< c.mode;
		EXPECT_NEAR(m.resultPoints()[1].x(), c.radius, 0.1) << c.mode;
	}
	// An initial circle round the hole makes "either direction" pick the hole.
	Measuring m(set.get());
	m.setMode(Measuring::CircleBoth);
	m.setContrast(0.2 / 65536.0);
	m.setInitialCircle(world(*set, Eigen::Vector3d(hole.x(), hole.y(), 0.0)), 4.5);
	m.compute();
	ASSERT_EQ(m.resultPoints().size(), 2u);
	EXPECT_NEAR(m.resultPoints()[1].x(), 4.0, 0.1);
}

TEST(Measuring, CubeCornersFaceByFace)
{
	const Eigen::Vector3d spacing(0.8, 0.8, 1.0);
	const Eigen::Vector3d lo(6.1, 5.3, 5.6), hi(18.3, 15.7, 17.1);
	auto set = render(Eigen::Vector3i(30, 28, 28), spacing, [&](const Eigen::Vector3d& p) {
		return (p.array() >= lo.array()).all() && (p.array() <= hi.array()).all();
	}, 5.0);
	Measuring m(set.get());
	m.setMode(Measuring::Cube);
	m.setContrast(0.2 / 65536.0);
	m.compute();
	ASSERT_EQ(m.status(), Algorithm::Success);
	std::vector<Eigen::Vector3d> expected;
	for (int k = 0; k < 8; ++k)
		expected.push_back(world(*set, Eigen::Vector3d(k & 1 ? hi.x() : lo.x(), k & 2 ? hi.y() : lo.y(), k & 4 ? hi.z() : lo.z())));
	const auto& r = m.resultPoints();
	expectSamePoints(r, expected, 0.3);
	// The twelve edges of the corner layout have the cube's three edge lengths.
	const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
	const Eigen::Vector3d sides = hi - lo;
	for (const auto& e : edges)
	{
		const double length = (r[size_t(e[1])] - r[size_t(e[0])]).norm();
		EXPECT_LT((sides.array() - length).abs().minCoeff(), 0.4) << length;
	}
}

TEST(Measuring, BadInputAndNothingFound)
{
	auto flat = render(Eigen::Vector3i(20, 20, 1), Eigen::Vector3d::Ones(), [](const Eigen::Vector3d&) { return false; }, 0.0);
	Measuring m(flat.get());
	m.setMode(Measuring::CircleBoth);
	m.compute();
	EXPECT_EQ(m.status(), Algorithm::Error);
	EXPECT_TRUE(m.resultPoints().empty());
	m.setMode(Measuring::Cube); // a single slice holds no cube
	m.compute();
	EXPECT_EQ(m.status(), Algorithm::InvalidInput);
	m.setMode(9);
	m.compute();
	EXPECT_EQ(m.status(), Algorithm::InvalidInput);
	auto volume = render(Eigen::Vector3i(10, 10, 5), Eigen::Vector3d::Ones(), [](const Eigen::Vector3d&) { return false; }, 0.0);
	Measuring slice(volume.get());
	slice.setMode(Measuring::Rectangle);
	slice.slice = 5;
	slice.compute();
	EXPECT_EQ(slice.status(), Algorithm::InvalidInput);
}

TEST(Measuring, GradientImageIsHandedOverWhenAsked)
{
	auto set = render(Eigen::Vector3i(30, 30, 1), Eigen::Vector3d::Ones(),
					  [](const Eigen::Vector3d& p) { return (p.head<2>() - Eigen::Vector2d(15, 15)).norm() < 6; }, 0.0);
	Measuring m(set.get());
	m.setMode(Measuring::CircleInwards);
	m.compute();
	EXPECT_EQ(m.takeOutput().size(), 0);
	m.showGradientImage = true;
	m.compute();
	OwningDataList output = m.takeOutput();
	ASSERT_EQ(output.size(), 1);
	const auto* gradient = dynamic_cast<const SharedImageSet*>(output.get(0));
	ASSERT_TRUE(gradient);
	EXPECT_EQ(gradient->get(0)->descriptor().width, 30);
}

TEST(Measuring, HostileVoxelsAreLeftOutOrTheRunFailsWithOneCause)
{
	// A rectangle (corners known), a bright disk (centre and radius known) and a box (corners
	// known) stored as float, with one voxel that is not finite, a 1e38 outlier, a constant image
	// or one voxel. A voxel that is not finite is left out: the shape is found as without it. A
	// huge outlier may hide the shape behind the contrast it sets, and nothing can be found in a
	// constant or a one-voxel image: those runs fail with one error naming the cause. No run
	// crashes or reports success without the shape's points.
	const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
	const Eigen::Vector3d planar(0.5, 0.7, 1.0), cubic(0.8, 0.8, 1.0);
	const double angle = 15.0 * M_PI / 180.0;
	const Eigen::Vector2d rectCentre(20.0, 18.0), u(std::cos(angle), std::sin(angle)), v(-u.y(), u.x());
	const auto rectangle = [&](const Eigen::Vector3d& p) {
		const Eigen::Vector2d d = p.head<2>() - rectCentre;
		return std::abs(d.dot(u)) <= 9.0 && std::abs(d.dot(v)) <= 5.0;
	};
	const Eigen::Vector2d diskCentre(15.0, 14.0);
	const auto disk = [&](const Eigen::Vector3d& p) { return (p.head<2>() - diskCentre).norm() <= 6.0; };
	const Eigen::Vector3d lo(6.1, 5.3, 5.6), hi(18.3, 15.7, 17.1);
	const auto box = [&](const Eigen::Vector3d& p) { return (p.array() >= lo.array()).all() && (p.array() <= hi.array()).all(); };
	const auto none = [](const Eigen::Vector3d&) { return false; };

	enum Shape
	{
		RectangleShape,
		DiskShape,
		BoxShape,
		NoShape
	};
	struct Case
	{
		const char* name;
		Shape shape;
		int mode;
		Eigen::Vector3i size;
		Eigen::Vector3i voxel; // the hostile voxel
		double value;
		bool mustSucceed;
	};
	const Case cases[] = {
		{"+Inf on a rectangle side", RectangleShape, Measuring::Rectangle, {80, 52, 1}, {58, 38, 0}, inf, true},
		{"-Inf inside the rectangle", RectangleShape, Measuring::Rectangle, {80, 52, 1}, {40, 26, 0}, -inf, true},
		{"NaN in the background", RectangleShape, Measuring::Rectangle, {80, 52, 1}, {3, 4, 0}, nan, true},
		{"1e38 outlier", RectangleShape, Measuring::Rectangle, {80, 52, 1}, {70, 45, 0}, 1e38, false},
		{"+Inf on the disk's edge", DiskShape, Measuring::CircleInwards, {50, 48, 1}, {35, 23, 0}, inf, true},
		{"NaN on the disk's edge", DiskShape, Measuring::CircleBoth, {50, 48, 1}, {25, 33, 0}, nan, true},
		{"-Inf beside the disk", DiskShape, Measuring::CircleInwards, {50, 48, 1}, {5, 5, 0}, -inf, true},
		{"NaN on a box face", BoxShape, Measuring::Cube, {30, 28, 28}, {15, 12, 7}, nan, true},
		{"+Inf inside the box", BoxShape, Measuring::Cube, {30, 28, 28}, {15, 13, 14}, inf, true},
		{"flat and one +Inf", NoShape, Measuring::Rectangle, {16, 16, 1}, {7, 9, 0}, inf, false},
		{"flat and one -Inf, circle", NoShape, Measuring::CircleBoth, {16, 16, 1}, {0, 0, 0}, -inf, false},
		{"constant image", NoShape, Measuring::Rectangle, {16, 16, 1}, {0, 0, 0}, 100.0, false},
		{"constant volume", NoShape, Measuring::Cube, {6, 6, 6}, {0, 0, 0}, 100.0, false},
		{"one voxel", NoShape, Measuring::CircleOutwards, {1, 1, 1}, {0, 0, 0}, 5.0, false},
		{"one +Inf voxel", NoShape, Measuring::Rectangle, {1, 1, 1}, {0, 0, 0}, inf, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Eigen::Vector3d spacing = c.shape == BoxShape ? cubic : planar;
		const std::function<bool(const Eigen::Vector3d&)> inside =
			c.shape == RectangleShape ? std::function<bool(const Eigen::Vector3d&)>(rectangle)
			: c.shape == DiskShape	  ? std::function<bool(const Eigen::Vector3d&)>(disk)
			: c.shape == BoxShape	  ? std::function<bool(const Eigen::Vector3d&)>(box)
									  : std::function<bool(const Eigen::Vector3d&)>(none);
		auto stored = render(c.size, spacing, inside, c.shape == NoShape ? 0.0 : 5.0);
		auto values = std::make_shared<TypedImage<float>>(c.size);
		values->setSpacing(spacing, true);
		const MemImage& original = *stored->get(0)->mem();
		for (size_t i = 0; i < values->elementCount(); ++i)
			values->pointer()[i] = float(original.valueAt(i));
		values->at(c.voxel.x(), c.voxel.y(), c.voxel.z()) = float(c.value);
		SharedImageSet set(values);

		Log::Capture log(Log::Warning);
		Measuring m(&set);
		m.setMode(c.mode);
		m.setContrast(0.2 / 65536.0);
		m.compute();
		if (c.mustSucceed)
		{
			ASSERT_EQ(m.status(), Algorithm::Success);
		}
		if (m.status() != Algorithm::Success)
		{
			EXPECT_TRUE(m.resultPoints().empty());
			const auto messages = log.messages();
			ASSERT_EQ(messages.size(), 1u);
			EXPECT_EQ(messages.front().level, Log::Error);
			continue;
		}
		std::vector<Eigen::Vector3d> expected;
		if (c.shape == RectangleShape)
			for (const auto& [a, b] : {std::pair{-9.0, -5.0}, std::pair{9.0, -5.0}, std::pair{9.0, 5.0}, std::pair{-9.0, 5.0}})
			{
				const Eigen::Vector2d corner = rectCentre + a * u + b * v;
				expected.push_back(world(set, Eigen::Vector3d(corner.x(), corner.y(), 0.0)));
			}
		else if (c.shape == BoxShape)
			for (int k = 0; k < 8; ++k)
				expected.push_back(world(set, Eigen::Vector3d(k & 1 ? hi.x() : lo.x(), k & 2 ? hi.y() : lo.y(), k & 4 ? hi.z() : lo.z())));
		else if (c.shape == DiskShape)
		{
			ASSERT_EQ(m.resultPoints().size(), 2u);
			EXPECT_LT((m.resultPoints()[0] - world(set, Eigen::Vector3d(diskCentre.x(), diskCentre.y(), 0.0))).norm(), 0.1);
			EXPECT_NEAR(m.resultPoints()[1].x(), 6.0, 0.1);
			continue;
		}
		else
			FAIL() << "a shapeless image reported a shape";
		expectSamePoints(m.resultPoints(), expected, 0.3);
	}
}

TEST(Measuring, CirclesAreFoundWhereTheImageHoldsThemAndOnlyThere)
{
	// Clean discs of 1000 on 100 (or 100 on 1000) in 2D images with anisotropic spacing; the disc
	// fills the middle of a box given in voxels, its radius half the box's shorter side in mm. A
	// bright disc's gradients point inwards, a dark one's outwards. Where the image holds a circle
	// of the asked direction it is found to a fraction of a voxel; where it holds none (a bright
	// disc asked for outward gradients, a square, a flat image) the run fails with one error.
	struct Case
	{
		const char* name;
		Eigen::Vector2i size;
		Eigen::Vector2d spacing;
		Eigen::Vector2d boxLow, boxHigh; // voxels
		bool bright;
		int mode;
		bool circle; // whether the image holds a circle of the mode's direction
		bool negativeScale = false; // stored as 1100 − true value (scale −1, shift −1100)
	};
	const Case cases[] = {
		{"the issue's image, outwards", {71, 44}, {1.055, 1.081}, {17, 12}, {63, 29}, true, Measuring::CircleOutwards, false},
		{"the issue's image, inwards", {71, 44}, {1.055, 1.081}, {17, 12}, {63, 29}, true, Measuring::CircleInwards, true},
		{"the issue's image, both", {71, 44}, {1.055, 1.081}, {17, 12}, {63, 29}, true, Measuring::CircleBoth, true},
		{"dark disc, outwards", {71, 44}, {1.055, 1.081}, {17, 12}, {63, 29}, false, Measuring::CircleOutwards, true},
		{"dark disc, inwards", {71, 44}, {1.055, 1.081}, {17, 12}, {63, 29}, false, Measuring::CircleInwards, false},
		{"small disc, fine grid", {40, 36}, {0.55, 0.62}, {12, 10}, {24, 21}, true, Measuring::CircleInwards, true},
		{"large disc, coarse grid", {48, 40}, {1.3, 1.22}, {6, 5}, {38, 33}, true, Measuring::CircleBoth, true},
		{"near the left and top borders", {50, 45}, {0.9, 0.6}, {2, 2}, {22, 32}, true, Measuring::CircleInwards, true},
		{"near the right and bottom borders", {50, 45}, {0.6, 1.3}, {27, 29}, {47, 42}, false, Measuring::CircleOutwards, true},
		{"tall box", {30, 70}, {1.25, 0.58}, {4, 8}, {26, 64}, true, Measuring::CircleBoth, true},
		{"wide box, outwards", {90, 40}, {0.7, 1.2}, {10, 8}, {80, 31}, true, Measuring::CircleOutwards, false},
		{"tiny disc", {30, 30}, {1.0, 0.8}, {11, 12}, {18, 20}, true, Measuring::CircleInwards, true},
		{"bright disc stored negated, inwards", {50, 40}, {0.8, 0.9}, {12, 8}, {36, 30}, true, Measuring::CircleInwards, true, true},
		{"bright disc stored negated, outwards", {50, 40}, {0.8, 0.9}, {12, 8}, {36, 30}, true, Measuring::CircleOutwards, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Eigen::Vector3d spacing(c.spacing.x(), c.spacing.y(), 1.0);
		const Eigen::Vector2d centre = 0.5 * (c.boxLow + c.boxHigh).cwiseProduct(c.spacing);
		const double radius = 0.5 * (c.boxHigh - c.boxLow).cwiseProduct(c.spacing).minCoeff();
		auto set = render(Eigen::Vector3i(c.size.x(), c.size.y(), 1), spacing, [&](const Eigen::Vector3d& p) {
			return ((p.head<2>() - centre).norm() <= radius) == (c.bright != c.negativeScale);
		}, 0.0);
		if (c.negativeScale)
		{
			set->mem()->setScale(-1.0);
			set->mem()->setShift(-1100.0);
		}
		Log::Capture log(Log::Warning);
		Measuring m(set.get());
		m.setMode(c.mode);
		m.compute();
		if (!c.circle)
		{
			EXPECT_EQ(m.status(), Algorithm::Error);
			EXPECT_TRUE(m.resultPoints().empty());
			EXPECT_EQ(log.messages().size(), 1u);
			continue;
		}
		ASSERT_EQ(m.status(), Algorithm::Success);
		ASSERT_EQ(m.resultPoints().size(), 2u);
		const double voxel = c.spacing.minCoeff();
		EXPECT_LT((m.resultPoints()[0] - world(*set, Eigen::Vector3d(centre.x(), centre.y(), 0.0))).norm(), 0.2 * voxel)
			<< "centre " << centre.transpose() << ", radius " << radius;
		EXPECT_NEAR(m.resultPoints()[1].x(), radius, 0.2 * voxel);
	}
	// Images that hold no circle at all.
	const std::function<bool(const Eigen::Vector3d&)> noCircle[] = {
		[](const Eigen::Vector3d&) { return false; },
		[](const Eigen::Vector3d& p) { return std::abs(p.x() - 20.0) <= 9.0 && std::abs(p.y() - 18.0) <= 9.0; },
		[](const Eigen::Vector3d& p) { return p.x() < 17.0; },
	};
	for (const auto& inside : noCircle)
		for (const int mode : {Measuring::CircleOutwards, Measuring::CircleInwards, Measuring::CircleBoth})
		{
			SCOPED_TRACE(mode);
			auto set = render(Eigen::Vector3i(46, 40, 1), Eigen::Vector3d(0.9, 0.95, 1.0), inside, 0.0);
			Measuring m(set.get());
			m.setMode(mode);
			m.compute();
			EXPECT_EQ(m.status(), Algorithm::Error);
			EXPECT_TRUE(m.resultPoints().empty());
		}
}


TEST(Measuring, RectanglesAndCubesAreFoundWhereTheImageHoldsThemAndOnlyThere)
{
	// Four lines in two parallel pairs make a rectangle only where edges run along all four sides
	// (six planes in three pairs a cube only where edges cover all six faces): tangents of an
	// ellipse, the edges of two crossing bars or slabs, a ball or a cylinder are refused with one
	// error, while a true rectangle still gives its corners.
	using Inside = std::function<bool(const Eigen::Vector3d&)>;
	struct ShapeCase
	{
		const char* name;
		int mode;
		Eigen::Vector3i size;
		Inside inside;
		std::vector<Eigen::Vector3d> corners; // mm; empty: no such shape in the image
	};
	const double angle = 30.0 * M_PI / 180.0;
	const Eigen::Vector2d centre(11.0, 9.5), u(std::cos(angle), std::sin(angle)), v(-u.y(), u.x());
	std::vector<Eigen::Vector3d> turned;
	for (const auto& [a, b] : {std::pair{-6.0, -3.5}, std::pair{6.0, -3.5}, std::pair{6.0, 3.5}, std::pair{-6.0, 3.5}})
	{
		const Eigen::Vector2d c = centre + a * u + b * v;
		turned.emplace_back(c.x(), c.y(), 0.0);
	}
	const ShapeCase cases[] = {
		{"rectangle turned by 30 degrees near the border", Measuring::Rectangle, {26, 22, 1},
		 [&](const Eigen::Vector3d& p) {
			 const Eigen::Vector2d d = p.head<2>() - centre;
			 return std::abs(d.dot(u)) <= 6.0 && std::abs(d.dot(v)) <= 3.5;
		 },
		 turned},
		{"ellipse", Measuring::Rectangle, {46, 40, 1},
		 [](const Eigen::Vector3d& p) { return ((p.head<2>() - Eigen::Vector2d(20, 18)).cwiseQuotient(Eigen::Vector2d(12, 7))).norm() <= 1.0; },
		 {}},
		{"two crossing bars", Measuring::Rectangle, {46, 40, 1},
		 [](const Eigen::Vector3d& p) { return std::abs(p.x() - 20.0) < 3.0 || std::abs(p.y() - 18.0) < 3.0; }, {}},
		{"disc", Measuring::Rectangle, {46, 40, 1},
		 [](const Eigen::Vector3d& p) { return (p.head<2>() - Eigen::Vector2d(20, 18)).norm() <= 10.0; }, {}},
		{"triangle", Measuring::Rectangle, {46, 40, 1},
		 [](const Eigen::Vector3d& p) { return p.y() > 5.0 && p.x() > 5.0 && p.x() + p.y() < 40.0; }, {}},
		{"ball", Measuring::Cube, {22, 21, 20},
		 [](const Eigen::Vector3d& p) { return (p - Eigen::Vector3d(9.5, 9.5, 9.5)).norm() <= 6.5; }, {}},
		{"two crossing slabs", Measuring::Cube, {22, 21, 20},
		 [](const Eigen::Vector3d& p) {
			 return (std::abs(p.x() - 9.5) < 2.5 || std::abs(p.y() - 9.5) < 2.5) && p.z() >= 4.0 && p.z() <= 15.0;
		 },
		 {}},
		{"cylinder", Measuring::Cube, {22, 21, 20},
		 [](const Eigen::Vector3d& p) {
			 return (p.head<2>() - Eigen::Vector2d(9.5, 9.5)).norm() <= 6.5 && p.z() >= 4.0 && p.z() <= 15.0;
		 },
		 {}},
	};
	for (const ShapeCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto set = render(c.size, Eigen::Vector3d(0.9, 0.95, 1.0), c.inside, 0.0);
		Log::Capture log(Log::Warning);
		Measuring m(set.get());
		m.setMode(c.mode);
		m.compute();
		if (c.corners.empty())
		{
			EXPECT_EQ(m.status(), Algorithm::Error);
			EXPECT_TRUE(m.resultPoints().empty());
			EXPECT_EQ(log.messages().size(), 1u);
			continue;
		}
		ASSERT_EQ(m.status(), Algorithm::Success);
		std::vector<Eigen::Vector3d> expected;
		for (const Eigen::Vector3d& corner : c.corners)
			expected.push_back(world(*set, corner));
		expectSamePoints(m.resultPoints(), expected, 0.3);
	}
}

// Rectangles and cubes whose sides the edges cover least and that the coverage check must still
// take, with noise: thin anisotropic voxels, sides half a voxel from the image border, a small
// cube.
TEST(Measuring, RectanglesAndCubesAtTheLimitsOfTheCoverageCheckAreStillFound)
{
	struct LimitCase
	{
		const char* name;
		int mode;
		Eigen::Vector3i size;
		Eigen::Vector3d spacing;
		Eigen::Vector3d lo, hi; // mm; a rectangle's z is 0
		double tolerance;
	};
	const Eigen::Vector3d one(1, 1, 1);
	const LimitCase cases[] = {
		{"anisotropic spacing 0.3 x 1.5", Measuring::Rectangle, {60, 20, 1}, {0.3, 1.5, 1}, {4, 6, 0}, {16, 21, 0}, 0.6},
		{"half a voxel from the image border", Measuring::Rectangle, {24, 16, 1}, one, {0.5, 0.5, 0}, {22.5, 14.5, 0}, 0.4},
		{"small cube of 6 x 5 x 4 voxels", Measuring::Cube, {16, 15, 14}, one, {5, 5, 5}, {11, 10, 9}, 0.4},
	};
	for (const LimitCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		const bool cube = c.mode == Measuring::Cube;
		auto set = render(c.size, c.spacing, [&](const Eigen::Vector3d& p) {
			return (p.head(cube ? 3 : 2).array() >= c.lo.head(cube ? 3 : 2).array()).all() &&
				   (p.head(cube ? 3 : 2).array() <= c.hi.head(cube ? 3 : 2).array()).all();
		}, 10.0);
		Measuring m(set.get());
		m.setMode(c.mode);
		m.setContrast(0.2 / 65536.0);
		m.compute();
		ASSERT_EQ(m.status(), Algorithm::Success);
		std::vector<Eigen::Vector3d> expected;
		for (int k = 0; k < (cube ? 8 : 4); ++k)
			expected.push_back(world(*set, Eigen::Vector3d(k & 1 ? c.hi.x() : c.lo.x(), k & 2 ? c.hi.y() : c.lo.y(),
														  k & 4 ? c.hi.z() : c.lo.z())));
		expectSamePoints(m.resultPoints(), expected, c.tolerance);
	}
}
