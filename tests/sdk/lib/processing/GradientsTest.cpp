#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Gradients.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/ImageResizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

using namespace Quorvane;
using namespace Quorvane::ImageProcessing;

namespace
{
	std::unique_ptr<TypedImage<float>> magnitudeOf(const TypedImage<float>& gx, const TypedImage<float>& gy)
	{
		auto m = std::make_unique<TypedImage<float>>(Eigen::Vector3i(gx.width(), gx.height(), gx.slices()));
		for (size_t i = 0; i < m->elementCount(); ++i)
			m->pointer()[i] = std::hypot(gx.pointer()[i], gy.pointer()[i]);
		return m;
	}
}

TEST(Gradients, RampGivesItsSlopeInsideAndAtBorders)
{
	TypedImage<unsigned short> ramp(Eigen::Vector3i(8, 6, 1));
	for (int y = 0; y < 6; ++y)
		for (int x = 0; x < 8; ++x)
			ramp.at(x, y) = static_cast<unsigned short>(100 + 3 * x + 7 * y);
	TypedImage<float> gx(Eigen::Vector3i(8, 6, 1)), gy(Eigen::Vector3i(8, 6, 1));
	ASSERT_TRUE(computeGradient2D(ramp, gx, gy));
	EXPECT_FLOAT_EQ(gx.at(3, 2), 3.0f);
	EXPECT_FLOAT_EQ(gy.at(3, 2), 7.0f);
	// The border repeats its voxel: a one-sided difference over one step, halved.
	EXPECT_FLOAT_EQ(gx.at(0, 2), 1.5f);
	TypedImage<float> wrong(Eigen::Vector3i(7, 6, 1));
	EXPECT_FALSE(computeGradient2D(ramp, wrong, gy));
}

TEST(Gradients, Ramp3D)
{
	TypedImage<float> ramp(Eigen::Vector3i(5, 5, 5));
	for (int z = 0; z < 5; ++z)
		for (int y = 0; y < 5; ++y)
			for (int x = 0; x < 5; ++x)
				ramp.at(x, y, z) = float(2 * x - y + 4 * z);
	TypedImage<float> gx(Eigen::Vector3i(5, 5, 5)), gy(Eigen::Vector3i(5, 5, 5)), gz(Eigen::Vector3i(5, 5, 5));
	ASSERT_TRUE(computeGradient3D(ramp, gx, gy, gz));
	EXPECT_FLOAT_EQ(gx.at(2, 2, 2), 2.0f);
	EXPECT_FLOAT_EQ(gy.at(2, 2, 2), -1.0f);
	EXPECT_FLOAT_EQ(gz.at(2, 2, 2), 4.0f);
}

TEST(Gradients, AreThoseOfTheTrueValuesUnderEveryValueScale)
{
	// The true ramp 2x − y + 4z (+ 40 in 2D) stored as (true + shift) × scale: the gradients are
	// the true slopes, also where a negative scale stores the ramp falling.
	struct Storage
	{
		double scale;
		double shift;
	};
	for (const Storage s : {Storage{1.0, 0.0}, Storage{2.0, 0.0}, Storage{1.0, 300.0}, Storage{-1.0, -200.0},
							Storage{-4.0, -100.0}, Storage{3.0, 5.0}})
	{
		SCOPED_TRACE(testing::Message() << "scale " << s.scale << " shift " << s.shift);
		ImageDescriptor desc(PixelType::UShort, Eigen::Vector3i(5, 5, 5));
		desc.scale = s.scale;
		desc.shift = s.shift;
		TypedImage<unsigned short> ramp(desc);
		ImageDescriptor planeDesc = desc;
		planeDesc.setDimensions(Eigen::Vector3i(5, 5, 1));
		TypedImage<unsigned short> plane(planeDesc);
		for (int z = 0; z < 5; ++z)
			for (int y = 0; y < 5; ++y)
				for (int x = 0; x < 5; ++x)
				{
					ramp.setOriginalValue(40.0 + 2 * x - y + 4 * z, x, y, z);
					ASSERT_EQ(ramp.originalValue(x, y, z), 40.0 + 2 * x - y + 4 * z);
					if (z == 0)
						plane.setOriginalValue(40.0 + 2 * x - y, x, y);
				}
		TypedImage<float> gx(Eigen::Vector3i(5, 5, 5)), gy(Eigen::Vector3i(5, 5, 5)), gz(Eigen::Vector3i(5, 5, 5));
		ASSERT_TRUE(computeGradient3D(ramp, gx, gy, gz));
		EXPECT_FLOAT_EQ(gx.at(2, 2, 2), 2.0f);
		EXPECT_FLOAT_EQ(gy.at(2, 2, 2), -1.0f);
		EXPECT_FLOAT_EQ(gz.at(2, 2, 2), 4.0f);
		TypedImage<float> px(Eigen::Vector3i(5, 5, 1)), py(Eigen::Vector3i(5, 5, 1));
		ASSERT_TRUE(computeGradient2D(plane, px, py));
		EXPECT_FLOAT_EQ(px.at(2, 2), 2.0f);
		EXPECT_FLOAT_EQ(py.at(2, 2), -1.0f);
	}
}

TEST(SubpixelEdges, StepEdgeBetweenPixelsIsLocatedWithinATenthOfAPixel)
{
	// A vertical edge at x = 10.3 rendered with partial area coverage.
	struct Case
	{
		double edge;
	};
	for (const Case c : {Case{10.3}, Case{10.5}, Case{9.8}})
	{
		TypedImage<float> image(Eigen::Vector3i(24, 9, 1));
		for (int y = 0; y < 9; ++y)
			for (int x = 0; x < 24; ++x)
				image.at(x, y) = float(std::clamp(x + 0.5 - c.edge, 0.0, 1.0));
		TypedImage<float> gx(Eigen::Vector3i(24, 9, 1)), gy(Eigen::Vector3i(24, 9, 1));
		ASSERT_TRUE(computeGradient2D(image, gx, gy));
		std::vector<EdgePoint2D> edges;
		computeSubpixelEdgeLocationAndOrientation2D(*magnitudeOf(gx, gy), gx, gy, 0.1f, edges);
		ASSERT_EQ(edges.size(), 7u) << c.edge; // one per inner row
		for (const auto& [p, o] : edges)
		{
			EXPECT_NEAR(p.x(), c.edge, 0.1) << c.edge;
			EXPECT_NEAR(o.x(), 1.0, 1e-6);
		}
	}
}

TEST(SubpixelEdges, ThresholdRemovesWeakEdges)
{
	TypedImage<float> image(Eigen::Vector3i(12, 5, 1));
	for (int y = 0; y < 5; ++y)
		for (int x = 0; x < 12; ++x)
			image.at(x, y) = x < 6 ? 0.0f : 0.05f;
	TypedImage<float> gx(Eigen::Vector3i(12, 5, 1)), gy(Eigen::Vector3i(12, 5, 1));
	computeGradient2D(image, gx, gy);
	std::vector<EdgePoint2D> edges;
	computeSubpixelEdgeLocationAndOrientation2D(*magnitudeOf(gx, gy), gx, gy, 0.1f, edges);
	EXPECT_TRUE(edges.empty());
}

TEST(SubpixelEdges, BallSurfacePointsLieOnTheSphere)
{
	const int n = 21;
	const Eigen::Vector3d centre(10.2, 9.7, 10.4);
	const double radius = 6.0;
	TypedImage<float> image(Eigen::Vector3i(n, n, n));
	// Partial volume by 4x4x4 supersampling.
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				int inside = 0;
				for (int k = 0; k < 64; ++k)
				{
					const Eigen::Vector3d p(x - 0.375 + 0.25 * (k % 4), y - 0.375 + 0.25 * ((k / 4) % 4),
											z - 0.375 + 0.25 * (k / 16));
					inside += (p - centre).norm() <= radius ? 1 : 0;
				}
				image.at(x, y, z) = float(inside) / 64.0f;
			}
	const Eigen::Vector3i size(n, n, n);
	TypedImage<float> gx(size), gy(size), gz(size), m(size);
	ASSERT_TRUE(computeGradient3D(image, gx, gy, gz));
	for (size_t i = 0; i < m.elementCount(); ++i)
		m.pointer()[i] = std::sqrt(gx.pointer()[i] * gx.pointer()[i] + gy.pointer()[i] * gy.pointer()[i] +
								   gz.pointer()[i] * gz.pointer()[i]);
	std::vector<EdgePoint3D> edges;
	computeSubpixelEdgeLocationAndOrientation3D(m, gx, gy, gz, 0.1f, edges);
	ASSERT_GT(edges.size(), 300u);
	double meanRadius = 0.0;
	for (const auto& [p, o] : edges)
	{
		const Eigen::Vector3d radial = (p - centre).normalized();
		EXPECT_NEAR((p - centre).norm(), radius, 0.3); // single points: grid effects along diagonals
		EXPECT_LT(o.dot(radial), -0.95); // pointing inwards, into the bright ball
		meanRadius += (p - centre).norm();
	}
	// The smoothing across the surface pulls the magnitude peak of a curved surface inwards by
	// about (smoothing variance) / radius, 0.5 / 6 voxels here.
	EXPECT_NEAR(meanRadius / double(edges.size()), radius - 0.5 / radius, 0.05);
}

TEST(SubpixelEdges, CurvatureCorrectedPointsOfDisksAndBallsLieOnTheirOutline)
{
	// Disks and balls with partial volume (8 samples per axis), radii of 3 to 10 voxels at
	// non-grid centres. The magnitude peak of a curved edge lies inside it by half the blur's
	// variance times the curvature sum (1/R on a disk, 2/R on a ball). Uncorrected the blur is
	// the partial volume's 1/12 voxel² and the detector's own, about 0.6; corrected, at most the
	// share that the correction's model of the detector misses is left besides the partial volume's.
	struct Case
	{
		int dimensions;
		double radius;
	};
	for (const Case c : {Case{2, 3.0}, Case{2, 10.0}, Case{3, 3.2}, Case{3, 6.0}})
	{
		SCOPED_TRACE(testing::Message() << c.dimensions << "D radius " << c.radius);
		const int n = int(2 * c.radius) + 9, d = c.dimensions == 3 ? n : 1;
		const Eigen::Vector3d centre(n / 2 + 0.23, n / 2 - 0.31, c.dimensions == 3 ? n / 2 + 0.12 : 0.0);
		TypedImage<float> image(Eigen::Vector3i(n, n, d));
		constexpr int S = 8;
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
				{
					int inside = 0, samples = 0;
					for (int k = 0; k < (c.dimensions == 3 ? S : 1); ++k)
						for (int j = 0; j < S; ++j)
							for (int i = 0; i < S; ++i, ++samples)
							{
								const double oz = c.dimensions == 3 ? (k + 0.5) / S - 0.5 : 0.0;
								const Eigen::Vector3d p(x + (i + 0.5) / S - 0.5, y + (j + 0.5) / S - 0.5, z + oz);
								inside += (p - centre).norm() <= c.radius;
							}
					image.at(x, y, z) = float(inside) / float(samples);
				}
		const Eigen::Vector3i size(n, n, d);
		// A 2D gradient has no z component: gz stays 0 there.
		TypedImage<float> gx(size), gy(size), gz(ImageDescriptor(PixelType::Float, size), true), m(size);
		if (c.dimensions == 2)
			ASSERT_TRUE(computeGradient2D(image, gx, gy));
		else
			ASSERT_TRUE(computeGradient3D(image, gx, gy, gz));
		for (size_t i = 0; i < m.elementCount(); ++i)
			m.pointer()[i] = std::sqrt(gx.pointer()[i] * gx.pointer()[i] + gy.pointer()[i] * gy.pointer()[i] +
									   gz.pointer()[i] * gz.pointer()[i]);
		std::vector<double> radii[2];
		for (const bool corrected : {false, true})
		{
			if (c.dimensions == 2)
			{
				std::vector<EdgePoint2D> edges;
				computeSubpixelEdgeLocationAndOrientation2D(m, gx, gy, 0.1f, edges, corrected);
				for (const auto& [p, o] : edges)
					radii[corrected].push_back((p - centre.head<2>()).norm());
			}
			else
			{
				std::vector<EdgePoint3D> edges;
				computeSubpixelEdgeLocationAndOrientation3D(m, gx, gy, gz, 0.1f, edges, corrected);
				for (const auto& [p, o] : edges)
					radii[corrected].push_back((p - centre).norm());
			}
		}
		ASSERT_EQ(radii[0].size(), radii[1].size());
		ASSERT_GT(radii[1].size(), 12u);
		const auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); };
		const double curvature = c.dimensions == 3 ? 2.0 / c.radius : 1.0 / c.radius; // sum of principal curvatures
		EXPECT_NEAR(mean(radii[0]), c.radius - 0.5 * (1.0 / 12.0 + 0.6) * curvature, 0.04);
		// The correction takes back half its model of the detector's blur along the normal times
		// the curvature it finds. That model runs from 1/3 voxel² for normals along an axis to
		// about 0.6 on diagonals, and the curvature from the unit normals one voxel to either side
		// is R / √(R² + 1) of the true one. So up to half of (0.6 − R / √(R² + 1) / 3) times the
		// curvature may stay uncorrected where the normals run mostly along the axes (on a small
		// disk); the corrected mean lies between that and the partial volume's shift.
		const double target = c.radius - 0.5 * (1.0 / 12.0) * curvature;
		const double leftOver = 0.5 * (0.6 - c.radius / std::sqrt(c.radius * c.radius + 1.0) / 3.0) * curvature;
		EXPECT_GT(mean(radii[1]), target - leftOver);
		EXPECT_LT(mean(radii[1]), target + 0.025);
		// Single points keep the grid's scatter along diagonals.
		for (const double r : radii[1])
			EXPECT_NEAR(r, c.radius, 0.4);
	}
}

TEST(SubpixelEdges, SurfacePointsOfAPaddedLabelMapMatchTheFullGradient)
{
	// Against the full composition: pad with zeros, float over the unit range, gradient,
	// magnitude, edge points. Label maps of a ball with pockets and a slab reaching the border.
	struct Case
	{
		Eigen::Vector3i size;
		int channels;
		unsigned char value;
		int padding;
		bool full; // every voxel set
	};
	const Case cases[] = {{{41, 37, 43}, 1, 1, 2, false}, // parallel slabs
						  {{23, 19, 17}, 2, 3, 1, false},
						  {{30, 30, 1}, 1, 1, 2, false}, // one slice
						  {{9, 8, 7}, 1, 1, 2, true}};
	for (const auto& c : cases)
	{
		auto labels = TypedImage<unsigned char>::create(c.size, c.channels);
		const Eigen::Vector3d centre = c.size.cast<double>() / 2.0 + Eigen::Vector3d(0.3, -0.2, 0.1);
		const double radius = c.size.minCoeff() > 1 ? 0.4 * c.size.head<2>().minCoeff() : 0.0;
		for (int z = 0; z < c.size.z(); ++z)
			for (int y = 0; y < c.size.y(); ++y)
				for (int x = 0; x < c.size.x(); ++x)
				{
					const Eigen::Vector3d p(x, y, c.size.z() > 1 ? z : centre.z());
					const bool ball = (p - centre).norm() <= radius && (p - centre).norm() > 2.5;
					const bool slab = x < 3 || (c.size.z() == 1 && (x - 15) * (x - 15) + (y - 14) * (y - 14) < 40);
					for (int k = 0; k < c.channels; ++k)
						labels->at(x, y, z, k) = (c.full || ball || slab) ? (unsigned char)(c.value + k) : 0;
				}
		std::vector<EdgePoint3D> fast;
		ASSERT_TRUE(computeSubpixelSurfacePoints3D(*labels, c.padding, 0.1f, fast));

		const Eigen::Vector3i p = Eigen::Vector3i::Constant(c.padding);
		auto padded = createPadded(*labels, Zero, p, p, true);
		ASSERT_TRUE(padded);
		auto values = createFloat(*padded, UnitRange);
		const Eigen::Vector3i size = padded->dimensions();
		TypedImage<float> gx(size), gy(size), gz(size), m(size);
		ASSERT_TRUE(computeGradient3D(*values, gx, gy, gz));
		for (size_t i = 0; i < m.elementCount(); ++i)
			m.pointer()[i] = std::sqrt(gx.pointer()[i] * gx.pointer()[i] + gy.pointer()[i] * gy.pointer()[i] +
									   gz.pointer()[i] * gz.pointer()[i]);
		std::vector<EdgePoint3D> full;
		computeSubpixelEdgeLocationAndOrientation3D(m, gx, gy, gz, 0.1f, full);
		ASSERT_GT(full.size(), 20u) << c.size.transpose();
		ASSERT_EQ(fast.size(), full.size()) << c.size.transpose();
		for (size_t i = 0; i < full.size(); ++i)
		{
			ASSERT_EQ(fast[i].first, full[i].first) << i;
			ASSERT_EQ(fast[i].second, full[i].second) << i;
		}
	}
	std::vector<EdgePoint3D> none;
	EXPECT_FALSE(computeSubpixelSurfacePoints3D(TypedImage<unsigned char>(Eigen::Vector3i(4, 4, 4)), 0, 0.1f, none));
	EXPECT_TRUE(none.empty());
}

TEST(SubpixelEdges, ValuesThatAreNotFiniteGiveNoEdgePointNearThemAndLeaveTheRest)
{
	// A disk (2D) or ball (3D) of radius 6 voxels with one voxel of +Inf, −Inf, NaN, 1e38 or the
	// largest float on its outline or inside, with and without the curvature correction, and a
	// gradient that is NaN where the magnitude is finite (a caller's own magnitude). Every edge
	// point is finite, and the points beyond the voxel's reach lie on the outline and are those of
	// the clean image.
	const float inf = std::numeric_limits<float>::infinity();
	struct Case
	{
		int dimensions;
		float value;
		bool onOutline;
		bool nanGradientOnly;
	};
	const Case cases[] = {{2, inf, true, false},	 {2, -inf, true, false}, {2, std::nanf(""), false, false},
						  {2, 1e38f, true, false},	 {2, std::numeric_limits<float>::max(), false, false},
						  {3, inf, true, false},	 {3, std::nanf(""), true, false},
						  {3, -inf, false, false},	 {2, 1.0f, true, true},
						  {3, 1.0f, true, true}};
	for (const Case& c : cases)
		for (const bool corrected : {false, true})
		{
			SCOPED_TRACE(testing::Message() << c.dimensions << "D value " << c.value << " outline " << c.onOutline
											<< " nan gradient " << c.nanGradientOnly << " corrected " << corrected);
			const int n = 21, d = c.dimensions == 3 ? n : 1;
			const Eigen::Vector3d centre(10.2, 9.7, c.dimensions == 3 ? 10.4 : 0.0);
			const Eigen::Vector3i size(n, n, d);
			const Eigen::Vector3i hostile(c.onOutline ? 16 : 11, 10, c.dimensions == 3 ? 10 : 0);
			TypedImage<float> image(size);
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < n; ++y)
					for (int x = 0; x < n; ++x)
						image.at(x, y, z) = (Eigen::Vector3d(x, y, z) - centre).norm() <= 6.0 ? 1.0f : 0.0f;
			std::vector<Eigen::VectorXd> points[2];
			for (const bool spoilt : {false, true})
			{
				TypedImage<float> values(size);
				std::copy_n(image.pointer(), image.elementCount(), values.pointer());
				if (spoilt && !c.nanGradientOnly)
					values.at(hostile.x(), hostile.y(), hostile.z()) = c.value;
				TypedImage<float> gx(size), gy(size), gz(ImageDescriptor(PixelType::Float, size), true), m(size);
				if (c.dimensions == 2)
					ASSERT_TRUE(computeGradient2D(values, gx, gy));
				else
					ASSERT_TRUE(computeGradient3D(values, gx, gy, gz));
				for (size_t i = 0; i < m.elementCount(); ++i)
					m.pointer()[i] = float(std::sqrt(double(gx.pointer()[i]) * gx.pointer()[i] +
													 double(gy.pointer()[i]) * gy.pointer()[i] +
													 double(gz.pointer()[i]) * gz.pointer()[i]));
				if (spoilt && c.nanGradientOnly)
					gx.at(hostile.x(), hostile.y(), hostile.z()) = std::nanf("");
				if (c.dimensions == 2)
				{
					std::vector<EdgePoint2D> edges;
					computeSubpixelEdgeLocationAndOrientation2D(m, gx, gy, 0.1f, edges, corrected);
					for (const auto& [p, o] : edges)
						points[spoilt].push_back(Eigen::Vector3d(p.x(), p.y(), 0.0));
				}
				else
				{
					std::vector<EdgePoint3D> edges;
					computeSubpixelEdgeLocationAndOrientation3D(m, gx, gy, gz, 0.1f, edges, corrected);
					for (const auto& [p, o] : edges)
						points[spoilt].push_back(p);
				}
			}
			// A point reads magnitudes up to one voxel plus an interpolation cell off its voxel, and
			// each magnitude the values one voxel round it: beyond 1 + 2√3 voxels and the point's
			// half-voxel offset the hostile voxel cannot reach it. A finite outlier has edge points
			// of its own round it.
			const double reach = 1.0 + 2.0 * std::sqrt(3.0) + 0.5;
			const auto far = [&](const Eigen::VectorXd& p) { return (p - hostile.cast<double>()).norm() > reach; };
			std::vector<Eigen::VectorXd> kept[2];
			for (const int k : {0, 1})
				for (const auto& p : points[k])
				{
					ASSERT_TRUE(p.allFinite());
					if (!far(p))
						continue;
					EXPECT_NEAR((p - centre).norm(), 6.0, 0.5) << p.transpose();
					kept[k].push_back(p);
				}
			ASSERT_FALSE(kept[0].empty());
			ASSERT_EQ(kept[0].size(), kept[1].size());
			for (size_t i = 0; i < kept[0].size(); ++i)
				EXPECT_EQ(kept[0][i], kept[1][i]);
		}
}
