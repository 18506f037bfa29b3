/*
 * Checks how a mask blanks, and optionally crops, an image frame. The helpers build a small frame
 * whose stored values encode their pixel position, and a box mask that gets the frame's own matrix
 * so that the two line up in world space. The tests drive the algorithm either directly, through
 * compute() and its status, or through AlgorithmUtils::execute with parameters set by name. They
 * then read stored values, not true ones, back from the output or from the changed input set.
 */
#include "sdk/lib/processing/ApplyMaskAlgorithm.h"

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/AlgorithmUtils.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// A 6 x 4 two-channel 16-bit frame holding (x + 10 y, 100) with value shift 5 and scale 2,
	// so the true value 0 is stored as 10.
	std::unique_ptr<SharedImageSet> maskedFrame()
	{
		ImageDescriptor desc(PixelType::UShort, 6, 4, 1, 2);
		// A stored value s stands for the true value s / 2 − 5, so 10 / 2 − 5 = 0. Both channels
		// share this mapping.
		desc.shift = 5;
		desc.scale = 2;
		auto image = TypedImage<unsigned short>::create(desc);
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 6; ++x)
			{
				image->at(x, y, 0, 0) = static_cast<unsigned short>(x + 10 * y);
				image->at(x, y, 0, 1) = 100;
			}
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setMatrix(Eigen::Affine3d(Eigen::Translation3d(3, 1, 0)).matrix());
		return set;
	}

	// An 8-bit mask of `size` voxels of `spacing`, inside on the box [lo, hi] (inclusive).
	std::unique_ptr<SharedImageSet> boxMask(const Eigen::Vector2i& size, double spacing, const Eigen::Vector2i& lo,
											const Eigen::Vector2i& hi, const Eigen::Matrix4d& matrix)
	{
		ImageDescriptor desc(PixelType::UByte, size.x(), size.y(), 1);
		desc.setSpacing(Eigen::Vector3d(spacing, spacing, 1), true);
		auto image = TypedImage<unsigned char>::zeros(desc);
		// If hi lies below lo on an axis the loops do not run and the mask stays all zero, which
		// is how a test gets an empty mask. The value 7 shows that inside need not be marked by 1.
		for (int y = lo.y(); y <= hi.y(); ++y)
			for (int x = lo.x(); x <= hi.x(); ++x)
				image->at(x, y) = 7;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setMatrix(matrix);
		return set;
	}

	unsigned short maskedValue(const SharedImageSet& set, int x, int y, int c)
	{
		// The cast is unchecked, so the set must hold 16-bit unsigned data. The result is the
		// stored value, before shift and scale.
		return static_cast<const TypedImage<unsigned short>*>(set.mem(0))->at(x, y, 0, c);
	}
}

TEST(ApplyMaskAlgorithm, OutsideGetsTheTrueZeroInEveryChannel)
{
	const auto images = maskedFrame();
	const auto mask = boxMask({6, 4}, 1.0, {1, 1}, {3, 2}, images->matrix());
	ApplyMaskAlgorithm apply(images.get(), mask.get());
	apply.compute();
	ASSERT_EQ(apply.status(), Algorithm::Success);
	auto output = apply.takeOutput().extractFirstImage();
	ASSERT_TRUE(output);
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 6; ++x)
		{
			const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
			EXPECT_EQ(maskedValue(*output, x, y, 0), inside ? x + 10 * y : 10);
			// Pixel (0, 1) of channel 0 already stores 10, so there a skipped pixel would go
			// unnoticed; channel 1, with 100 everywhere, shows it.
			EXPECT_EQ(maskedValue(*output, x, y, 1), inside ? 100 : 10);
			EXPECT_EQ(maskedValue(*images, x, y, 0), x + 10 * y);
		}
}

TEST(ApplyMaskAlgorithm, MaskOnAnotherGridIsLookedUpByWorldPosition)
{
	// A 3 x 2 mask of spacing 2 over the same extent: its voxel (1, 0) covers frame voxels x 2..3,
	// y 0..1. The frame is masked in place and cropped to that box, keeping world positions.
	const auto images = maskedFrame();
	// Keeps the uncropped image alive, since the in-place run gives the set another one and the
	// old world positions are needed below.
	const auto original = images->getShared(0);
	const auto mask = boxMask({3, 2}, 2.0, {1, 0}, {1, 0}, images->matrix());
	DataList list;
	list.add(images.get());
	list.add(mask.get());
	Properties properties;
	properties.setParam("Crop automatically", 1);
	properties.setParam("Create new image", 0);
	auto result = AlgorithmUtils::execute<ApplyMaskAlgorithm>(list, properties);
	ASSERT_TRUE(result);
	ASSERT_EQ(images->mem(0)->dimensions(), Eigen::Vector3i(2, 2, 1));
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 2; ++x)
		{
			EXPECT_EQ(maskedValue(*images, x, y, 0), x + 2 + 10 * y);
			EXPECT_TRUE(images->get(0)->pixelToWorld(Eigen::Vector3d(x, y, 0))
							.isApprox(original->pixelToWorld(Eigen::Vector3d(x + 2, y, 0)), 1e-12));
		}
}

TEST(ApplyMaskAlgorithm, EmptyMaskCannotBeCroppedAndMismatchedSetsAreRefused)
{
	const auto images = maskedFrame();
	const auto empty = boxMask({6, 4}, 1.0, {1, 1}, {0, 0}, images->matrix());
	ApplyMaskAlgorithm apply(images.get(), empty.get());
	apply.p_cropAutomatically.setValue(true);
	apply.p_createNew.setValue(false);
	apply.compute();
	EXPECT_EQ(apply.status(), Algorithm::InvalidInput);
	// Pixel (5, 3) stores 5 + 30 = 35 and lies outside the mask; it would read 10 if the frame had
	// been masked before the crop was refused.
	EXPECT_EQ(maskedValue(*images, 5, 3, 0), 35);

	SharedImageSet twoMasks;
	// One image added twice gives a set of two masks against a single frame.
	twoMasks.add(empty->getShared(0));
	twoMasks.add(empty->getShared(0));
	DataList list;
	list.add(images.get());
	list.add(&twoMasks);
	EXPECT_FALSE(ApplyMaskAlgorithm::createCompatible(list, nullptr));
}
