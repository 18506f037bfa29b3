/*
 * Checks padding, cropping, block downsampling, grey conversion and inversion. A ramp whose digits
 * spell out the voxel's position makes a shifted or swapped axis visible in the values. Functions
 * that make a new image return null for arguments they cannot serve, so results are tested before
 * use; the inversion works in place.
 */
#include "sdk/lib/processing/ImageResizing.h"

#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// A 4 x 3 x 2 short image holding x + 10 y + 100 z + 5 with spacing (1, 2, 3) and shift 7.
	std::unique_ptr<TypedImage<short>> resizingRamp()
	{
		ImageDescriptor desc(PixelType::Short, 4, 3, 2);
		desc.setSpacing(Eigen::Vector3d(1, 2, 3), true);
		desc.shift = 7;
		auto image = TypedImage<short>::create(desc);
		for (int z = 0; z < 2; ++z)
			for (int y = 0; y < 3; ++y)
				for (int x = 0; x < 4; ++x)
					image->at(x, y, z) = short(x + 10 * y + 100 * z + 5);
		return image;
	}
}

TEST(ImageResizing, PaddingModesAlongX)
{
	const auto image = resizingRamp();
	struct Case
	{
		int mode;
		short expected[8]; // row y = 1, z = 0 after padding 2 before and 2 after in x
	};
	// Row y = 1 holds 15 to 18. Mirror reflects about the edge voxel without repeating it, so 16
	// and 17 lie before 15. Minimum fills with the smallest value of the whole image, 5 at the
	// origin, not with the row's 15.
	for (const Case& c : {Case{ImageProcessing::Clamp, {15, 15, 15, 16, 17, 18, 18, 18}},
						  Case{ImageProcessing::Mirror, {17, 16, 15, 16, 17, 18, 17, 16}},
						  Case{ImageProcessing::Minimum, {5, 5, 15, 16, 17, 18, 5, 5}},
						  Case{ImageProcessing::Zero, {0, 0, 15, 16, 17, 18, 0, 0}}})
	{
		auto padded = ImageProcessing::createPadded(*image, c.mode, {2, 0, 0}, {2, 0, 0}, true);
		ASSERT_TRUE(padded);
		ASSERT_EQ(padded->dimensions(), Eigen::Vector3i(8, 3, 2));
		EXPECT_EQ(padded->spacing(), Eigen::Vector3d(1, 2, 3));
		EXPECT_EQ(padded->descriptor().shift, 7);
		for (int x = 0; x < 8; ++x)
			EXPECT_EQ(padded->valueAt(padded->index(x, 1, 0)), c.expected[x]) << "mode " << c.mode << " x " << x;
	}
	// An unknown mode or a negative pad width gives null.
	EXPECT_FALSE(ImageProcessing::createPadded(*image, 9, {1, 1, 1}, {1, 1, 1}, true));
	EXPECT_FALSE(ImageProcessing::createPadded(*image, ImageProcessing::Zero, {-1, 0, 0}, {0, 0, 0}, true));
	// With the last argument false, spacing and shift go back to 1 and 0 instead of being taken
	// over.
	auto reset = ImageProcessing::createPadded(*image, ImageProcessing::Zero, {0, 0, 1}, {0, 0, 1}, false);
	ASSERT_TRUE(reset);
	EXPECT_EQ(reset->spacing(), Eigen::Vector3d::Ones());
	EXPECT_EQ(reset->descriptor().shift, 0);
	// One slice was added in front, so slice 2 is the old slice 1.
	EXPECT_EQ(reset->valueAt(reset->index(3, 2, 2)), 3 + 20 + 100 + 5);
}

TEST(ImageResizing, CenteredCropUndoesPadding)
{
	const auto image = resizingRamp();
	auto padded = ImageProcessing::createPadded(*image, ImageProcessing::Minimum, {2, 2, 2}, {2, 2, 2}, true);
	// Offsets of -1 centre the crop: in x, (8 - 4) / 2 = 2, which is the padding put in front.
	auto cropped = ImageProcessing::createCropped(*padded, image->dimensions(), {-1, -1, -1});
	ASSERT_TRUE(cropped);
	ASSERT_EQ(cropped->dimensions(), image->dimensions());
	for (size_t i = 0; i < image->elementCount(); ++i)
		EXPECT_EQ(cropped->valueAt(i), image->valueAt(i));
	auto corner = ImageProcessing::createCropped(*image, {2, 1, 1}, {2, 2, 1});
	ASSERT_TRUE(corner);
	EXPECT_EQ(corner->valueAt(corner->index(1, 0, 0)), 3 + 20 + 100 + 5);
	// Columns 2 to 4 would be needed, but the last column is 3. The next request is wider than the
	// image, so centring cannot help either.
	EXPECT_FALSE(ImageProcessing::createCropped(*image, {3, 1, 1}, {2, 0, 0}));
	EXPECT_FALSE(ImageProcessing::createCropped(*image, {5, 1, 1}, {-1, -1, -1}));
}

TEST(ImageResizing, DownsampleGrayscaleAndInvert)
{
	auto colour = TypedImage<float>::create(Eigen::Vector3i(5, 2, 1), 3);
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 5; ++x)
		{
			colour->at(x, y, 0, 0) = float(x);
			colour->at(x, y, 0, 1) = float(10 * y);
			colour->at(x, y, 0, 2) = 30.f;
		}
	// Channel -1 combines all three channels, by plain mean with a last argument of 0 and by
	// weighted luminance with 1. A channel number from 0 picks that channel alone, and 3 is out of
	// range here.
	auto grey = ImageProcessing::createGrayscale<float>(*colour, -1, 0);
	ASSERT_TRUE(grey);
	EXPECT_EQ(grey->channels(), 1);
	EXPECT_FLOAT_EQ(grey->at(4, 1), (4.f + 10.f + 30.f) / 3);
	auto luminance = ImageProcessing::createGrayscale<float>(*colour, -1, 1);
	EXPECT_NEAR(luminance->at(4, 1), 0.299 * 4 + 0.587 * 10 + 0.114 * 30, 1e-5);
	EXPECT_FLOAT_EQ(ImageProcessing::createGrayscale<float>(*colour, 1)->at(2, 1), 10.f);
	EXPECT_FALSE(ImageProcessing::createGrayscale<float>(*colour, 3));

	// Blocks of 2 x 2: the last column is a partial block of two voxels.
	auto small = ImageProcessing::createDownsampled<float>(*grey, 2, 2, 1, false);
	ASSERT_TRUE(small);
	ASSERT_EQ(small->dimensions(), Eigen::Vector3i(3, 1, 1));
	EXPECT_EQ(small->spacing(), Eigen::Vector3d(2, 2, 1));
	EXPECT_FLOAT_EQ(small->at(0, 0), (0.5f + 10.f / 2 + 30.f) / 3);
	// The partial block is divided by its own two voxels: x gives 4, the second channel (0 + 10) /
	// 2 = 5.
	EXPECT_FLOAT_EQ(small->at(2, 0), (4.f + 5.f + 30.f) / 3);
	EXPECT_FALSE(ImageProcessing::createDownsampled<float>(*grey, 0, 1, 1, false));

	auto mask = TypedImage<unsigned char>::create(Eigen::Vector3i(3, 1, 1), 1);
	mask->at(0, 0) = 0, mask->at(1, 0) = 1, mask->at(2, 0) = 7;
	// As a mask, zero becomes 1 and any other value becomes 0, so 7 ends like 1.
	ImageProcessing::computeInverted(*mask, true);
	EXPECT_EQ(mask->at(0, 0), 1);
	EXPECT_EQ(mask->at(1, 0), 0);
	EXPECT_EQ(mask->at(2, 0), 0);
	ImageProcessing::computeInverted(*grey, false);
	// Values are mirrored within their range, minimum + maximum - value: the range is 10 to 44/3,
	// so the 10 at the origin becomes 44/3.
	EXPECT_FLOAT_EQ(grey->at(0, 0), 44.f / 3);
}
