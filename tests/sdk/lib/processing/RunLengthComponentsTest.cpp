// Connected components kept as runs: hand-counted shapes, and the same components, sizes and
// order as the voxel labelling of ConnectivityAnalysis on random volumes.
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ConnectivityAnalysis.h"
#include "sdk/lib/processing/RunLengthComponents.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace Quorvane;

namespace
{
	std::unique_ptr<TypedImage<unsigned char>> runGrid(int w, int h, int d, const std::function<int(int, int, int)>& value)
	{
		auto img = TypedImage<unsigned char>::create(Eigen::Vector3i(w, h, d));
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					img->at(x, y, z) = (unsigned char)value(x, y, z);
		return img;
	}
}

TEST(RunLengthComponents, HandCountedShapes)
{
	// A U whose arms meet only at the bottom row, a diagonal neighbour (not a face neighbour) and
	// a bar one slice behind that touches the U through a face.
	auto img = runGrid(7, 4, 2,
					   [](int x, int y, int z)
					   {
						   if (z == 0)
							   return (x == 0 || x == 3) && y < 3 ? 1 : (y == 3 && x <= 3 ? 1 : (x == 5 && y == 0 ? 1 : 0));
						   return x == 6 && y == 1 ? 2 : (x == 1 && y == 3 ? 1 : 0);
					   });
	RunLengthComponents foreground;
	ASSERT_TRUE(foreground.compute(img->pointer(), img->dimensions(), true));
	const auto& c = foreground.components();
	ASSERT_EQ(c.size(), 3u);
	// Scan order of first voxels: the U at (0,0,0), the dot at (5,0,0), the voxel at (6,1,1).
	EXPECT_EQ(c[0].size, 11u);
	EXPECT_EQ(c[0].lower, Eigen::Vector3i(0, 0, 0));
	EXPECT_EQ(c[0].upper, Eigen::Vector3i(3, 3, 1));
	EXPECT_EQ(c[1].size, 1u);
	EXPECT_EQ(c[2].size, 1u);
	EXPECT_EQ(c[2].lower, Eigen::Vector3i(6, 1, 1));
	EXPECT_EQ(foreground.largest(), 0);

	// The background is one region: every gap of the first slice opens onto the second.
	RunLengthComponents background;
	ASSERT_TRUE(background.compute(img->pointer(), img->dimensions(), false));
	ASSERT_EQ(background.components().size(), 1u);
	EXPECT_EQ(background.components()[0].size, 7u * 4u * 2u - 13u);
	EXPECT_EQ(background.components()[0].upper, Eigen::Vector3i(6, 3, 1));

	// A ring in one slice: the outside and the hole, which filling closes.
	auto ring = runGrid(5, 5, 1, [](int x, int y, int) { return x >= 1 && x <= 3 && y >= 1 && y <= 3 && !(x == 2 && y == 2); });
	RunLengthComponents gaps;
	ASSERT_TRUE(gaps.compute(ring->pointer(), ring->dimensions(), false));
	ASSERT_EQ(gaps.components().size(), 2u);
	EXPECT_EQ(gaps.components()[0].size, 16u);
	EXPECT_EQ(gaps.components()[1].size, 1u);
	EXPECT_EQ(gaps.components()[1].lower, Eigen::Vector3i(2, 2, 0));
	EXPECT_EQ(gaps.components()[1].upper, Eigen::Vector3i(2, 2, 0));
	gaps.fill(ring->pointer(), {0, 1}, 1);
	RunLengthComponents filled;
	ASSERT_TRUE(filled.compute(ring->pointer(), ring->dimensions(), true));
	ASSERT_EQ(filled.components().size(), 1u);
	EXPECT_EQ(filled.components()[0].size, 9u);

	// Empty volume and a volume of one full run.
	auto empty = runGrid(3, 2, 2, [](int, int, int) { return 0; });
	RunLengthComponents none;
	ASSERT_TRUE(none.compute(empty->pointer(), empty->dimensions(), true));
	EXPECT_TRUE(none.components().empty());
	EXPECT_EQ(none.largest(), -1);
	ASSERT_TRUE(none.compute(empty->pointer(), empty->dimensions(), false));
	ASSERT_EQ(none.components().size(), 1u);
	EXPECT_EQ(none.components()[0].size, 12u);
	EXPECT_EQ(none.components()[0].upper, Eigen::Vector3i(2, 1, 1));
}

TEST(RunLengthComponents, SameComponentsAsVoxelLabelling)
{
	struct Case
	{
		Eigen::Vector3i size;
		double density;
		bool foreground;
	};
	// Large enough for the parallel row scan; densities around the percolation threshold give
	// long chains of merges.
	const Case cases[] = {{{40, 40, 40}, 0.3, true}, {{40, 40, 40}, 0.3, false}, {{64, 33, 1}, 0.55, true},
						  {{17, 9, 70}, 0.5, false}};
	std::mt19937 random(5);
	for (const auto& c : cases)
	{
		std::bernoulli_distribution on(c.density);
		auto img = runGrid(c.size.x(), c.size.y(), c.size.z(), [&](int, int, int) { return on(random) ? 3 : 0; });
		RunLengthComponents runs;
		ASSERT_TRUE(runs.compute(img->pointer(), img->dimensions(), c.foreground));
		auto selected = runGrid(c.size.x(), c.size.y(), c.size.z(), [&](int x, int y, int z)
								{ return (img->at(x, y, z) != 0) == c.foreground ? 1 : 0; });
		ConnectivityAnalysis voxels;
		ASSERT_TRUE(voxels.compute(*selected, ConnectivityAnalysis::Faces));
		ASSERT_EQ(runs.components().size(), voxels.components().size());
		for (size_t k = 0; k < runs.components().size(); ++k)
			ASSERT_EQ(runs.components()[k].size, voxels.components()[k].size) << k;
		// Filling one component writes exactly its voxels.
		const int largest = runs.largest();
		ASSERT_GE(largest, 0);
		std::vector<unsigned char> only(runs.components().size(), 0);
		only[size_t(largest)] = 1;
		runs.fill(img->pointer(), only, 9);
		for (size_t i = 0; i < img->elementCount(); ++i)
			ASSERT_EQ(img->pointer()[i] == 9, voxels.componentMap()->pointer()[i] == uint32_t(largest + 1)) << i;
	}
}
