#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	/// A row of voxels along x, 3 x 3 across, holding `trueValues` in storage `desc` (stored =
	/// (true + shift) x scale).
	std::unique_ptr<SharedImageSet> storedProfile(ImageDescriptor desc, const std::vector<double>& trueValues)
	{
		desc.width = int(trueValues.size());
		desc.height = desc.slices = 3;
		std::shared_ptr<MemImage> mem = MemImage::create(desc);
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 3; ++y)
				for (int x = 0; x < desc.width; ++x)
					mem->setValueAt(mem->index(x, y, z, 0), (trueValues[std::size_t(x)] + desc.shift) * desc.scale);
		return std::make_unique<SharedImageSet>(mem);
	}
} // namespace

// The crossing is found on true values, whatever the storage: 32-bit integers stored near +3.2e9
// and -2e9, floats stored far below 1e-5, doubles beyond a float's range, and negative scales
// that store bright voxels dark. Along voxel centres and half-way between them (interpolated).
TEST(LineToIsosurfaceIntersection, CrossingIsTheSameInEveryValueStorage)
{
	// 10, then 20 from x = 4 on, 50 from x = 6 on: above 30 first at x = 6 on centres and at
	// x = 5.5 (35) half-way; the crossing is the sample before.
	const std::vector<double> profile = {10, 10, 10, 10, 20, 20, 50, 50, 50, 50, 50, 50};
	struct Storage
	{
		const char* what;
		PixelType type;
		double scale, shift;
	};
	const Storage storages[] = {
	    {"plain int16", PixelType::Short, 1, 0},
	    {"uint32 near +3.2e9", PixelType::UInt, 1, 3.2e9},
	    {"int32 near -2e9", PixelType::Int, 1, -2e9},
	    {"float scaled 1e-31", PixelType::Float, 1e-31, 0},
	    {"double scaled 1e198", PixelType::Double, 1e198, 0},
	    {"uint8 scaled -2, shifted -120", PixelType::UByte, -2, -120},
	    {"int16 scaled -1", PixelType::Short, -1, 0},
	    {"float scaled -0.25, shifted 3", PixelType::Float, -0.25, 3},
	    {"double scaled -1e198", PixelType::Double, -1e198, 0},
	};
	struct Walk
	{
		double startX;
		double crossingX;
	};
	for (const Storage& s : storages)
		for (const Walk w : {Walk{0.0, 5.0}, Walk{0.5, 4.5}})
		{
			SCOPED_TRACE(std::string(s.what) + ", start x " + std::to_string(w.startX));
			ImageDescriptor desc(s.type, 1, 1, 1);
			desc.scale = s.scale;
			desc.shift = s.shift;
			auto set = storedProfile(desc, profile);
			LineToIsosurfaceIntersectionAlgorithm a(*set);
			a.threshold.setValue(30.0);
			a.thresholdingMode.setValue(LineToIsosurfaceIntersectionAlgorithm::BelowThenAbove);
			a.minConsecutiveVoxels.setValue(2);
			a.setLineInPixelCoordinates(Geometry::LineSegment({w.startX, 1, 1}, {11, 1, 1}));
			a.compute();
			ASSERT_EQ(a.status(), Algorithm::Success);
			const auto p = a.getIntersectionInPixelCoordinates();
			ASSERT_TRUE(p);
			EXPECT_LT((*p - Eigen::Vector3d(w.crossingX, 1, 1)).norm(), 1e-9) << p->transpose();
		}
}
