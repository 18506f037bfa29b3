/*
 * Checks the image pyramid, the conversion to float and the box filter on images small enough to
 * work out by hand. The helper copies a flat list of values, x running fastest, into a new image,
 * which the pyramid tests wrap in a SharedImage. The pyramid gets a plain pointer to that frame
 * and hands the same one back as level 0, so the frame is kept alive beside it.
 */
#include "sdk/lib/processing/ImagePyramid.h"

#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	template <typename T>
	std::unique_ptr<TypedImage<T>> image(int w, int h, int d, std::vector<T> values)
	{
		auto mem = TypedImage<T>::create(Eigen::Vector3i(w, h, d));
		// The copy has no bound of its own, so the list must hold no more than w * h * d values.
		std::copy(values.begin(), values.end(), mem->pointer());
		return mem;
	}
}

TEST(ImagePyramid, LevelsHalveAxesAndKeepLevelZeroShared)
{
	auto frame = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(
		image<float>(4, 2, 1, {0, 2, 4, 6, 2, 4, 6, 8})));
	frame->setSpacing({0.5, 1.0, 1.0}, true);
	ImagePyramid pyramid(frame.get(), false, true, true);
	// 4 x 2 halves to 2 x 1 and then to 1 x 1, where no axis is left to halve, so asking for five
	// levels gives three.
	EXPECT_EQ(pyramid.createLevels(5), 3);
	EXPECT_EQ(pyramid.level(0), frame.get());
	ASSERT_NE(pyramid.level(2), nullptr);
	EXPECT_EQ(pyramid.level(3), nullptr);
	const MemImage* l1 = pyramid.level(1)->mem();
	EXPECT_EQ(l1->dimensions(), Eigen::Vector3i(2, 1, 1));
	EXPECT_EQ(l1->spacing(), Eigen::Vector3d(1.0, 2.0, 1.0));
	// The first 2 x 2 block holds 0, 2, 2 and 4, mean 2; the second holds 4, 6, 6 and 8, mean 6.
	EXPECT_EQ(l1->valueAt(0), 2.0);
	EXPECT_EQ(l1->valueAt(1), 6.0);
	EXPECT_EQ(pyramid.level(2)->mem()->valueAt(0), 4.0);

	// Propagating a constant coarse level fills the finer one with that constant.
	static_cast<TypedImage<float>*>(pyramid.level(1)->mem())->fill(0.25);
	pyramid.propagateUp(1);
	for (size_t i = 0; i < 8; ++i)
		EXPECT_FLOAT_EQ(float(frame->mem()->valueAt(i)), 0.25f);

	ImagePyramid none(nullptr, false);
	EXPECT_EQ(none.createLevels(3), 0);
	EXPECT_EQ(none.level(0), nullptr);
}

TEST(ImagePyramid, LabelLevelsKeepSeedStrokes)
{
	// A one-voxel seed line in a 4 x 4 x 2 volume survives in every coarse voxel it touches.
	std::vector<uint8_t> values(32, 0);
	for (int y = 0; y < 4; ++y)
		values[y * 4 + 1] = 1;
	// Two voxels of label 2 among the eight of coarse voxel 1: a label wins there over the six
	// zeros.
	values[3] = 2;
	values[7] = 2;
	auto frame = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(image<uint8_t>(4, 4, 2, values)));
	ImagePyramid pyramid(frame.get(), true);
	ASSERT_EQ(pyramid.createLevels(2), 2);
	const MemImage* l1 = pyramid.level(1)->mem();
	ASSERT_EQ(l1->dimensions(), Eigen::Vector3i(2, 2, 1));
	EXPECT_EQ(l1->valueAt(0), 1.0);
	EXPECT_EQ(l1->valueAt(1), 2.0);
	EXPECT_EQ(l1->valueAt(2), 1.0);
	EXPECT_EQ(l1->valueAt(3), 0.0);
}

TEST(ImageProcessing, CreateFloatNormalisations)
{
	auto bytes = image<uint8_t>(3, 1, 1, {10, 20, 50});
	bytes->setScale(2.0);
	bytes->setShift(1.0);
	auto stored = ImageProcessing::createFloat(*bytes, ImageProcessing::KeepStoredValues);
	EXPECT_EQ(stored->pointer()[2], 50.f);
	EXPECT_EQ(stored->scale(), 2.0);
	auto original = ImageProcessing::createFloat(*bytes, ImageProcessing::TrueValues);
	// The true value is stored / scale - shift, here 10 / 2 - 1 = 4.
	EXPECT_EQ(original->pointer()[0], 4.f);
	EXPECT_EQ(original->scale(), 1.0);
	auto unit = ImageProcessing::createFloat(*bytes, ImageProcessing::UnitRange);
	EXPECT_FLOAT_EQ(unit->pointer()[0], 0.f);
	EXPECT_FLOAT_EQ(unit->pointer()[1], 0.25f);
	EXPECT_FLOAT_EQ(unit->pointer()[2], 1.f);
	// A constant image has no range to divide by and maps to 0.
	auto flat = ImageProcessing::createFloat(*image<int16_t>(2, 1, 1, {7, 7}), ImageProcessing::UnitRange);
	EXPECT_EQ(flat->pointer()[1], 0.f);
}

TEST(Filters, BoxFilterAveragesWithinTheImage)
{
	auto line = image<float>(5, 1, 1, {0, 0, 9, 0, 0});
	// Voxels outside the image are not counted: at x = 1 the window holds three voxels, so 9 / 3 =
	// 3.
	auto filtered = Filters::boxFilter3d(*line, 3, 3, 3);
	const float* v = static_cast<TypedImage<float>*>(filtered.get())->pointer();
	EXPECT_EQ(std::vector<float>(v, v + 5), (std::vector<float>{0, 3, 3, 3, 0}));

	auto cube = image<uint8_t>(2, 2, 2, {0, 0, 0, 0, 0, 0, 0, 8});
	auto mean = Filters::boxFilter3d(*cube, 3, 3, 3);
	EXPECT_EQ(mean->type(), PixelType::UByte);
	for (size_t i = 0; i < 8; ++i)
		EXPECT_EQ(mean->valueAt(i), 1.0);
}
