/*
 * Tests three separate kinds of image algorithm: cutting a volume into slices and stacking them
 * again, merging label maps, and estimating motion between frames. Each test follows the same
 * path: build small images with known values, run compute(), check that the status is 0, and only
 * then take the output and compare it. Input that cannot be processed must give status 2.
 */
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/CombineImagesAsVolumeAlgorithm.h"
#include "sdk/lib/processing/ExtractImagesFromVolumeAlgorithm.h"
#include "sdk/lib/processing/LabelsOperationsAlgorithm.h"
#include "sdk/lib/processing/OpticalFlowAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

TEST(SliceStack, ExtractionAndAssemblyAlongEachAxisGiveBackTheVolume)
{
	auto volume = std::make_shared<TypedImage<uint16_t>>(Eigen::Vector3i(5, 4, 3));
	for (int z = 0; z < 3; ++z)
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 5; ++x)
				volume->at(x, y, z) = uint16_t(100 * z + 10 * y + x);
	volume->setSpacing({0.5, 0.75, 2.0}, true);
	SharedImageSet set{std::shared_ptr<MemImage>(volume)};
	// A slice keeps the two remaining axes in their order: across x it is y by z, 4 × 3; across y
	// it is x by z, 5 × 3.
	const Eigen::Vector3i sliceSizes[] = {{4, 3, 1}, {5, 3, 1}, {5, 4, 1}};
	for (int axis = 0; axis < 3; ++axis)
	{
		ExtractImagesFromVolumeAlgorithm extract(&set);
		extract.p_axis.setValue(axis);
		extract.compute();
		ASSERT_EQ(extract.status(), 0);
		auto slices = extract.takeOutput().extractFirstImage();
		ASSERT_TRUE(slices);
		ASSERT_EQ(slices->size(), volume->dimensions()[axis]);
		EXPECT_EQ(slices->mem(1)->dimensions(), sliceSizes[axis]);
		// Slice 1 along the axis, pixel (1, 2) of the slice.
		const double expected[] = {100 * 2 + 10 * 1 + 1, 100 * 2 + 10 * 1 + 1, 100 * 1 + 10 * 2 + 1};
		// Across x, slice 1 has x = 1 and its pixel (1, 2) is y = 1, z = 2, so 211; across z the
		// same pixel is x = 1, y = 2, z = 1, so 121.
		EXPECT_EQ(slices->mem(1)->value(1, 2), expected[axis]) << axis;

		// The distance between slices is passed in separately and must come back as the spacing
		// along the stacking axis.
		CombineImagesAsVolumeAlgorithm combine(slices->frames(), volume->descriptor().spacing[axis]);
		combine.p_axis.setValue(axis);
		combine.compute();
		ASSERT_EQ(combine.status(), 0);
		auto back = combine.takeOutput().extractFirstImage();
		ASSERT_TRUE(back);
		EXPECT_EQ(back->mem()->dimensions(), volume->dimensions());
		EXPECT_TRUE(back->mem()->descriptor().spacing.isApprox(volume->descriptor().spacing)) << axis;
		for (size_t i = 0; i < volume->elementCount(); ++i)
			ASSERT_EQ(back->mem()->valueAt(i), volume->valueAt(i)) << axis;
	}
	ExtractImagesFromVolumeAlgorithm wrongAxis(&set);
	wrongAxis.p_axis.setValue(3);
	wrongAxis.compute();
	// Axes run from 0 to 2, so 3 is refused.
	EXPECT_EQ(wrongAxis.status(), 2);
}

TEST(LabelsOperationsAlgorithm, UnionKeepsEveryLabelAndTheLargerWhereTheyMeet)
{
	auto make = [](std::vector<uint8_t> values)
	{
		auto image = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(4, 1, 1));
		std::copy(values.begin(), values.end(), image->pointer());
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
	};
	// Voxel by voxel the larger label wins: 0 | 0 gives 0, 2 | 0 gives 2, 0 | 3 gives 3, and 5 | 4
	// gives 5.
	auto a = make({0, 2, 0, 5});
	auto b = make({0, 0, 3, 4});
	LabelsOperationsAlgorithm merge({a.get(), b.get()});
	merge.compute();
	ASSERT_EQ(merge.status(), 0);
	auto out = merge.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	// The cast presumes that the merged map keeps the 8-bit type of its inputs.
	const auto* p = static_cast<const TypedImage<uint8_t>*>(out->mem())->pointer();
	EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 2, 3, 5}));

	// Five voxels against four: maps of different size cannot be merged voxel by voxel.
	auto wide = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(5, 1, 1))));
	LabelsOperationsAlgorithm unequal({a.get(), wide.get()});
	unequal.compute();
	EXPECT_EQ(unequal.status(), 2);
}

TEST(OpticalFlowAlgorithm, UniformShiftOfATexturedImage)
{
	const Eigen::Vector2d shift(1.5, -1.0);
	SharedImageSet sequence;
	for (int k = 0; k < 2; ++k)
	{
		auto image = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(64, 64, 1));
		for (int y = 0; y < 64; ++y)
			for (int x = 0; x < 64; ++x)
			{
				// Frame k samples the pattern at the position minus k times the shift, so the
				// content moves by +shift from frame 0 to frame 1.
				const double u = x - k * shift.x(), v = y - k * shift.y();
				// The waves add at most 60 + 30 to 128, so values stay within 38 to 218 and the
				// cast does not wrap.
				image->at(x, y) = uint8_t(128 + 60 * std::sin(0.35 * u) * std::cos(0.27 * v) + 30 * std::sin(0.11 * (u + v)));
			}
		image->setSpacing({0.5, 2.0, 1.0}, true);
		sequence.add(std::shared_ptr<MemImage>(image));
	}
	for (bool reversed : {false, true})
	{
		OpticalFlowAlgorithm flow(&sequence);
		flow.p_computeReversed.setValue(reversed);
		flow.compute();
		ASSERT_EQ(flow.status(), 0);
		auto fields = flow.takeOutput().extractFirstImage();
		ASSERT_TRUE(fields);
		// Two frames form one pair and so give one field, with x and y displacement as its
		// channels.
		ASSERT_EQ(fields->size(), 1);
		const auto* field = static_cast<const TypedImage<float>*>(fields->mem(0));
		ASSERT_EQ(field->channels(), 2);
		// In millimetres of the frame's spacing, measured away from the border.
		const double sign = reversed ? -1.0 : 1.0;
		// Pixels times spacing: 1.5 · 0.5 = 0.75 and -1 · 2 = -2, with the signs swapped when
		// reversed. The tolerances amount to 0.4 and 0.3 pixels.
		EXPECT_NEAR(field->at(32, 32, 0, 0), sign * shift.x() * 0.5, 0.2);
		EXPECT_NEAR(field->at(32, 32, 0, 1), sign * shift.y() * 2.0, 0.6);
	}
	// A single frame has no partner to measure motion against.
	SharedImageSet single;
	single.add(std::shared_ptr<MemImage>(std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(8, 8, 1))));
	OpticalFlowAlgorithm tooShort(&single);
	tooShort.compute();
	EXPECT_EQ(tooShort.status(), 2);
}
