/*
 * Checks the division of images and volumes into superpixels. SlicSuperpixels::compute returns one
 * record per superpixel and fills a map with the superpixel index of each voxel, x fastest, then
 * y, then z. expectConsistent recounts sizes and centres from the map and holds them against the
 * records, so the two outputs are tested against each other. The tests then add what each image
 * must show: a sharp edge respected, repeatable and connected pieces, and sound results for
 * uniform, one-voxel and empty input.
 */
#include "sdk/lib/processing/SlicSuperpixels.h"

#include <gtest/gtest.h>

#include <set>

using namespace Quorvane;

namespace
{
	// Checks the map against the records: indices 0 .. n - 1, sizes, and the metric centres.
	void expectConsistent(const std::vector<Superpixel>& records, const std::vector<int>& map, std::array<int, 3> size,
						  const Eigen::Vector3d& spacing)
	{
		const int W = size[0], H = size[1], D = size[2];
		ASSERT_EQ(map.size(), size_t(W) * H * D);
		std::vector<int> counts(records.size(), 0);
		std::vector<Eigen::Vector3d> sums(records.size(), Eigen::Vector3d::Zero());
		for (size_t v = 0; v < map.size(); ++v)
		{
			// Both bounds must hold before the index is used on counts and sums below.
			ASSERT_GE(map[v], 0);
			ASSERT_LT(map[v], int(records.size()));
			++counts[map[v]];
			// Turns the running index back into coordinates: with W = 40 and H = 30, v = 95 is x =
			// 15, y = 2, z = 0.
			sums[map[v]] += Eigen::Vector3d(double(v % W), double((v / W) % H), double(v / (size_t(W) * H)));
		}
		for (size_t k = 0; k < records.size(); ++k)
		{
			// Each record must own at least one voxel, so the indices have no gaps; this also
			// keeps the division below away from zero.
			ASSERT_GT(counts[k], 0);
			EXPECT_EQ(records[k].size, counts[k]);
			const Eigen::Vector3d voxel = sums[k] / counts[k];
			// Centres are measured from the middle of the image, with half a voxel added to reach
			// voxel centres: at width 8 and spacing 1, voxel 0 lies at 0.5 - 4 = -3.5.
			const Eigen::Vector3d metric =
				(voxel + Eigen::Vector3d::Constant(0.5) - Eigen::Vector3d(W, H, D) / 2).cwiseProduct(spacing);
			EXPECT_LT((records[k].center - metric).norm(), 1e-9);
		}
	}
}

TEST(SlicSuperpixels, TwoRegionImageGivesSuperpixelsThatNeverCrossTheEdge)
{
	const int W = 40, H = 30;
	std::vector<float> values(W * H);
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x)
			values[y * W + x] = x < 17 ? 10.f : 110.f;
	SlicSuperpixels::Settings settings;
	settings.count = 24;
	std::vector<int> map;
	const Eigen::Vector3d spacing(0.5, 2.0, 1.0);
	auto records = SlicSuperpixels::compute(values, {W, H, 1}, 1, spacing, settings, map);
	// The count is a target, not a promise, so half to double of 24 is accepted.
	ASSERT_GE(records.size(), 12u);
	ASSERT_LE(records.size(), 48u);
	expectConsistent(records, map, {W, H, 1}, spacing);
	for (size_t v = 0; v < map.size(); ++v)
	{
		const float expected = (v % W) < 17 ? 10.f : 110.f;
		// Exact comparison is meant: one pixel from across the edge would shift the mean off 10 or
		// 110 and make the deviation nonzero.
		EXPECT_EQ(records[map[v]].features[0], expected);
		EXPECT_EQ(records[map[v]].featuresStd[0], 0.f);
	}
}

TEST(SlicSuperpixels, VolumeIsDeterministicAndSuperpixelsAreConnected)
{
	const int n = 18;
	std::vector<float> values(n * n * n * 2);
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const size_t v = size_t(x) + size_t(y) * n + size_t(z) * n * n;
				const bool inside = (x - 9) * (x - 9) + (y - 8) * (y - 8) + (z - 9) * (z - 9) < 25;
				// Two interleaved channels: a ball of radius 5 around (9, 8, 9), and a weak
				// pattern from 0 to 0.04.
				values[2 * v] = inside ? 1.f : 0.f;
				values[2 * v + 1] = float((x * 7 + y * 3 + z) % 5) * 0.01f;
			}
	SlicSuperpixels::Settings settings;
	settings.count = 60;
	std::vector<int> map, again;
	auto records = SlicSuperpixels::compute(values, {n, n, n}, 2, Eigen::Vector3d::Ones(), settings, map);
	auto repeat = SlicSuperpixels::compute(values, {n, n, n}, 2, Eigen::Vector3d::Ones(), settings, again);
	EXPECT_EQ(map, again);
	ASSERT_EQ(records.size(), repeat.size());
	expectConsistent(records, map, {n, n, n}, Eigen::Vector3d::Ones());
	ASSERT_EQ(records[0].features.size(), 2u);

	// Each superpixel is one 6-connected piece: flood-fill from its first voxel reaches all of it.
	std::vector<char> seen(map.size(), 0);
	// Holds the superpixels for which a fill has begun. A second fill with the same index means
	// that the first could not reach all its voxels.
	std::set<int> started;
	for (size_t s = 0; s < map.size(); ++s)
	{
		if (seen[s])
			continue;
		EXPECT_TRUE(started.insert(map[s]).second) << "superpixel " << map[s] << " is split";
		std::vector<size_t> stack{s};
		// Voxels are marked when pushed, not when popped, so none enters the stack twice.
		seen[s] = 1;
		while (!stack.empty())
		{
			const size_t i = stack.back();
			stack.pop_back();
			const int x = int(i % n), y = int((i / n) % n), z = int(i / (n * n));
			const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
			for (const auto& o : d)
			{
				const int a = x + o[0], b = y + o[1], c = z + o[2];
				// Must come before the index is formed, since a negative coordinate would wrap
				// when cast to size_t.
				if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n)
					continue;
				const size_t j = size_t(a) + size_t(b) * n + size_t(c) * n * n;
				if (!seen[j] && map[j] == map[i])
				{
					seen[j] = 1;
					stack.push_back(j);
				}
			}
		}
	}
}

TEST(SlicSuperpixels, UniformAndTinyImages)
{
	std::vector<int> map;
	SlicSuperpixels::Settings settings;
	settings.count = 4;
	auto records = SlicSuperpixels::compute(std::vector<float>(64, 3.f), {8, 8, 1}, 1, Eigen::Vector3d::Ones(), settings, map);
	EXPECT_EQ(records.size(), 4u);
	expectConsistent(records, map, {8, 8, 1}, Eigen::Vector3d::Ones());

	// Far more superpixels are asked for than there are voxels; the single voxel gives one record
	// with index 0.
	settings.count = 5000;
	records = SlicSuperpixels::compute({1.f}, {1, 1, 1}, 1, Eigen::Vector3d::Ones(), settings, map);
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(map, std::vector<int>{0});

	// A zero extent gives no records, and the map, still holding an entry from the call before,
	// must be emptied.
	records = SlicSuperpixels::compute({}, {0, 4, 1}, 1, Eigen::Vector3d::Ones(), settings, map);
	EXPECT_TRUE(records.empty());
	EXPECT_TRUE(map.empty());

	// With random indices the map must still use 0 to n - 1 without gaps, and record k must still
	// describe the voxels marked k.
	settings.randomIndices = true;
	settings.count = 9;
	records = SlicSuperpixels::compute(std::vector<float>(81, 0.f), {9, 9, 1}, 1, Eigen::Vector3d::Ones(), settings, map);
	expectConsistent(records, map, {9, 9, 1}, Eigen::Vector3d::Ones());
}
