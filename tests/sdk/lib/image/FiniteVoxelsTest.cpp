#include "sdk/lib/image/FiniteVoxels.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;

TEST(FiniteVoxels, OnlyNaNAndInfinitiesCarryNothing)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(3, 2, 1));
	for (size_t i = 0; i < 6; ++i)
		image->pointer()[i] = i % 2 ? nan : -inf;
	SharedImageSet set(image);
	EXPECT_FALSE(hasFiniteVoxel(*image));
	EXPECT_FALSE(hasFiniteVoxel(set));

	image->pointer()[5] = 0.0f; // the last voxel alone is enough
	EXPECT_TRUE(hasFiniteVoxel(set));

	// A second frame with a finite value makes the set usable; integers are always finite.
	image->pointer()[5] = inf;
	set.add(std::make_shared<TypedImage<double>>(Eigen::Vector3i(1, 1, 1)));
	set.mem(1)->fill(2.0);
	EXPECT_TRUE(hasFiniteVoxel(set));
	EXPECT_TRUE(hasFiniteVoxel(TypedImage<uint8_t>(Eigen::Vector3i(2, 2, 1))));
	EXPECT_FALSE(hasFiniteVoxel(SharedImageSet()));
}
