#include "sdk/lib/levelset/FastMarching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	size_t fastMarchingTestIndex(const Eigen::Vector3i& d, int x, int y, int z)
	{
		return size_t(x) + size_t(d.x()) * (size_t(y) + size_t(d.y()) * size_t(z));
	}
}

// Constant speed: the arrival time is the Euclidean distance over the speed. First-order
// upwinding is exact along the grid axes and overestimates off them by a bounded fraction.
TEST(FastMarching, ConstantSpeedGivesEuclideanDistanceOnAnisotropicGrid)
{
	const Eigen::Vector3i dims(31, 25, 17);
	const Eigen::Vector3d spacing(0.7, 1.0, 1.6);
	const float speed = 2.0f;
	std::vector<float> F(size_t(dims.prod()), speed), T(F.size());
	const Eigen::Vector3d seed(15, 12, 8);
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(T.data(), dims, {seed}, F.data(), Eigen::Vector3d::Constant(-1.0),
												-1.0f, nullptr, spacing));
	double worst = 0.0;
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
			{
				const Eigen::Vector3d offset = (Eigen::Vector3d(x, y, z) - seed).cwiseProduct(spacing);
				const double exact = offset.norm() / speed;
				const double t = T[fastMarchingTestIndex(dims, x, y, z)];
				ASSERT_TRUE(std::isfinite(t));
				const int axesMoved = (offset.array() != 0.0).count();
				if (axesMoved <= 1)
				{
					EXPECT_NEAR(t, exact, 1e-4) << x << "," << y << "," << z;
				}
				EXPECT_GE(t, exact - 1e-4);
				if (exact > 0.0)
					worst = std::max(worst, (t - exact) / exact);
			}
	// The known bound of the first-order scheme from a point source is about 30 % on the diagonal;
	// far from it the scheme settles below that.
	EXPECT_LT(worst, 0.32);
	const size_t far = fastMarchingTestIndex(dims, 30, 24, 16);
	const double farExact = (Eigen::Vector3d(15, 12, 8).cwiseProduct(spacing)).norm() / speed;
	EXPECT_NEAR(T[far], farExact, 0.25 * farExact);
}

// A one-voxel-thick line along each axis: the front can only move along it, so the arrival time
// at step k from the seed is the exact sum of h / F over the voxels entered. The seed lies inside
// the line, so the front runs both ways and crosses the grid's internal blocks in each direction.
TEST(FastMarching, ThinLineSumsSlownessAlongEachAxis)
{
	struct LineCase
	{
		int axis;
		int length;
		int seed;
		double spacing;
	};
	for (const LineCase& c : {LineCase{0, 11, 3, 0.6}, LineCase{1, 9, 5, 1.3}, LineCase{2, 10, 0, 2.0}, LineCase{2, 7, 6, 0.9}})
	{
		Eigen::Vector3i dims(1, 1, 1);
		dims[c.axis] = c.length;
		Eigen::Vector3d spacing(1.0, 1.0, 1.0), seed(0, 0, 0);
		spacing[c.axis] = c.spacing;
		seed[c.axis] = c.seed;
		std::vector<double> F(size_t(c.length)), T(F.size());
		for (int k = 0; k < c.length; ++k)
			F[size_t(k)] = 1.0 + k % 3;
		ASSERT_TRUE(LevelSet::FastMarching3D<double>(T.data(), dims, {seed}, F.data(), Eigen::Vector3d::Constant(-1.0),
													 -1.0, nullptr, spacing));
		for (int k = 0; k < c.length; ++k)
		{
			double exact = 0.0;
			for (int j = std::min(k, c.seed) + 1; j <= std::max(k, c.seed); ++j)
				exact += c.spacing / F[size_t(k < c.seed ? j - 1 : j)];
			EXPECT_NEAR(T[size_t(k)], exact, 1e-12) << "axis " << c.axis << " voxel " << k;
		}
	}
}

// Two half-spaces of speeds 1 (x < 10) and 3 (x ≥ 10): by Fermat's principle the arrival time at
// q is the minimum over interface points p of |s − p| / 1 + |p − q| / 3 (the refracted ray).
TEST(FastMarching, TwoSpeedSlabRefracts)
{
	const Eigen::Vector3i dims(40, 40, 3);
	std::vector<float> F(size_t(dims.prod())), T(F.size());
	const double interface = 9.5;
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				F[fastMarchingTestIndex(dims, x, y, z)] = x < 10 ? 1.0f : 3.0f;
	const Eigen::Vector3d seed(4, 5, 1);
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(T.data(), dims, {seed}, F.data()));
	auto fermat = [&](double qx, double qy) {
		double best = std::numeric_limits<double>::infinity();
		for (double py = -40.0; py <= 80.0; py += 0.001)
			best = std::min(best, std::hypot(interface - seed.x(), py - seed.y()) + std::hypot(qx - interface, qy - py) / 3.0);
		return best;
	};
	struct RefractionCase
	{
		int x, y;
	};
	for (const RefractionCase& c : {RefractionCase{30, 5}, RefractionCase{30, 20}, RefractionCase{25, 35}, RefractionCase{39, 39}, RefractionCase{15, 30}})
	{
		const double exact = fermat(c.x, c.y);
		const double straight = std::hypot(c.x - seed.x(), c.y - seed.y());
		const double t = T[fastMarchingTestIndex(dims, c.x, c.y, 1)];
		EXPECT_NEAR(t, exact, 0.08 * exact) << c.x << "," << c.y;
		// The refracted ray beats both the straight ray at speed 1 and, clearly, a straight ray
		// whose part in the fast medium were ignored.
		EXPECT_LT(t, straight - 1.0);
	}
	// In the slow medium near the seed the time is the plain distance.
	EXPECT_NEAR(T[fastMarchingTestIndex(dims, 4, 0, 1)], 5.0, 1e-4);
}

// The same plane front in a smoothly varying speed field as recorded with scikit-fmm
// (fixtures/record_fast_marching.py): both are first-order upwind schemes.
TEST(FastMarching, AgreesWithScikitFmmOnVaryingSpeed)
{
	const Eigen::Vector3i dims(20, 16, 12);
	const Eigen::Vector3d spacing(0.8, 1.0, 1.5);
	std::vector<double> F(size_t(dims.prod())), T(F.size());
	std::vector<Eigen::Vector3d> seeds;
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
		{
			seeds.emplace_back(0, y, z);
			for (int x = 0; x < dims.x(); ++x)
				F[fastMarchingTestIndex(dims, x, y, z)] = 1.0 + 0.5 * std::sin(0.3 * x) * std::cos(0.2 * y) + 0.25 * z / 12.0;
		}
	ASSERT_TRUE(LevelSet::FastMarching3D<double>(T.data(), dims, seeds, F.data(), Eigen::Vector3d::Constant(-1.0),
												 -1.0, nullptr, spacing));
	std::ifstream file(std::string(QUORVANE_SOURCE_DIR) + "/tests/sdk/lib/levelset/fixtures/fast_marching_skfmm.txt");
	ASSERT_TRUE(file.good());
	std::vector<double> reference;
	for (double v; file >> v;)
		reference.push_back(v);
	ASSERT_EQ(reference.size(), T.size());
	double worst = 0.0;
	for (size_t i = 0; i < T.size(); ++i)
		worst = std::max(worst, std::abs(T[i] - reference[i]));
	EXPECT_LT(worst, 1e-3);
}

TEST(FastMarching, StopsAtEndPointAndHonoursMaskAndSeedsOutsideGrid)
{
	const Eigen::Vector3i dims(20, 20, 20);
	std::vector<float> F(size_t(dims.prod()), 1.0f), full(F.size()), early(F.size());
	const Eigen::Vector3d seed(2, 2, 2), end(6, 2, 2);
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(full.data(), dims, {seed}, F.data()));
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(early.data(), dims, {seed}, F.data(), end));
	const size_t e = fastMarchingTestIndex(dims, 6, 2, 2);
	EXPECT_FLOAT_EQ(early[e], full[e]);
	EXPECT_TRUE(std::isinf(early[fastMarchingTestIndex(dims, 19, 19, 19)]));
	EXPECT_TRUE(std::isfinite(full[fastMarchingTestIndex(dims, 19, 19, 19)]));

	// A stop time leaves everything beyond it unreached.
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(early.data(), dims, {seed}, F.data(), Eigen::Vector3d::Constant(-1.0), 3.0f));
	EXPECT_NEAR(early[fastMarchingTestIndex(dims, 5, 2, 2)], 3.0f, 1e-5);
	EXPECT_TRUE(std::isinf(early[fastMarchingTestIndex(dims, 10, 2, 2)]));

	// A wall at x = 10 with a hole at (10, 18, z): the front goes round through the hole.
	std::vector<unsigned char> mask(F.size(), 1);
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < 18; ++y)
			mask[fastMarchingTestIndex(dims, 10, y, z)] = 0;
	std::vector<float> walled(F.size());
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(walled.data(), dims, {seed}, F.data(), Eigen::Vector3d::Constant(-1.0),
												-1.0f, mask.data()));
	EXPECT_TRUE(std::isinf(walled[fastMarchingTestIndex(dims, 10, 2, 2)]));
	const double detour = std::hypot(8.0, 16.0) + std::hypot(6.0, 16.0);
	EXPECT_GT(walled[fastMarchingTestIndex(dims, 14, 2, 2)], 0.95 * detour);

	// Seeds outside the grid (or not finite) are ignored; with none inside nothing is computed.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	EXPECT_FALSE(LevelSet::FastMarching3D<float>(early.data(), dims, {{-3, 2, 2}, {2, 25, 2}, {nan, 1, 1}}, F.data()));
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(early.data(), dims, {{-3, 2, 2}, {2, 2, 2}}, F.data()));
	EXPECT_FLOAT_EQ(early[fastMarchingTestIndex(dims, 7, 2, 2)], 5.0f);
}

TEST(FastMarching, TracedPathRunsDownhillFromEndToStart)
{
	const Eigen::Vector3i dims(30, 30, 10);
	std::vector<float> F(size_t(dims.prod()), 1.0f), T(F.size());
	const Eigen::Vector3d start(3.2, 4.1, 5), end(25.4, 21.6, 5);
	ASSERT_TRUE(LevelSet::FastMarching3D<float>(T.data(), dims, {start}, F.data(), end));
	std::vector<Eigen::Vector3d> path;
	ASSERT_TRUE(LevelSet::TracePath3DDiscrete<float>(T.data(), dims, start, end, path));
	ASSERT_GE(path.size(), 2u);
	EXPECT_EQ(path.front(), Eigen::Vector3d(25, 22, 5));
	EXPECT_EQ(path.back(), Eigen::Vector3d(3, 4, 5));
	// Straight line between the voxels, each step to a 26-neighbour.
	const Eigen::Vector3d a(3, 4, 5), b(25, 22, 5), dir = (b - a).normalized();
	for (size_t i = 0; i < path.size(); ++i)
	{
		const Eigen::Vector3d r = path[i] - a;
		EXPECT_LE((r - r.dot(dir) * dir).norm(), 1.5) << i;
		if (i > 0)
		{
			EXPECT_LE((path[i] - path[i - 1]).cwiseAbs().maxCoeff(), 1.0);
		}
	}

	// Points outside the grid give no path.
	EXPECT_FALSE(LevelSet::TracePath3DDiscrete<float>(T.data(), dims, start, {40, 2, 2}, path));
	EXPECT_TRUE(path.empty());
	EXPECT_FALSE(LevelSet::TracePath3DDiscrete<float>(T.data(), dims, {-2, 0, 0}, end, path));
}
