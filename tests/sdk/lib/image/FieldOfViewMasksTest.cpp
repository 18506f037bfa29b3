/*
 * Checks which pixels two kinds of mask keep, one given by borders and rounding, the other by a
 * pixel threshold. Each mask is built first and then asked for an explicit 8-bit mask against a
 * frame; the cropping mask is also queried point by point through contains. The tests share no
 * state.
 */
#include "sdk/lib/image/CroppingMask.h"
#include "sdk/lib/image/IntensityMask.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

TEST(CroppingMask, BorderBoxAndInscribedEllipse)
{
	SharedImage frame(ImageDescriptor(PixelType::UByte, 21, 15, 1));
	CroppingMask box(Eigen::Vector3i(21, 15, 1));
	// The first vector holds the borders on the low side, the second those on the high side: x
	// keeps 2 to 21 − 1 − 3 = 17, y keeps 1 to 14.
	box.setBorder({2, 1, 0}, {3, 0, 0});
	auto explicitBox = box.createExplicitMask(frame);
	ASSERT_TRUE(explicitBox);
	for (int y = 0; y < 15; ++y)
		for (int x = 0; x < 21; ++x)
			EXPECT_EQ(explicitBox->at(x, y) != 0, x >= 2 && x <= 17 && y >= 1) << x << "," << y;

	// The square of side 2·5 + 1 around (10, 7) becomes the disc of radius 5.5 at 100 %.
	CroppingMask disc(Eigen::Vector3i(21, 15, 1));
	disc.setBorder({5, 2, 0}, {5, 2, 0});
	disc.setRounding(100.0);
	for (int y = 0; y < 15; ++y)
		for (int x = 0; x < 21; ++x)
			EXPECT_EQ(disc.contains(x, y, 0), std::hypot(x - 10.0, y - 7.0) <= 5.5) << x << "," << y;

	// Borders beyond the frame keep the geometry: the circle's centre does not move.
	CroppingMask large(Eigen::Vector3i(21, 15, 1));
	// Negative borders widen the box to 25 × 19 around (10, 7), with half-axes 12.5 and 9.5. The
	// corner (0, 0) gives 0.64 + 0.54 > 1 and is outside.
	large.setBorder({-2, -2, 0}, {-2, -2, 0});
	large.setRounding(100.0);
	EXPECT_TRUE(large.contains(10, 0, 0));
	EXPECT_TRUE(large.contains(0, 7, 0));
	EXPECT_FALSE(large.contains(0, 0, 0));

	CroppingMask nothing(Eigen::Vector3i(21, 15, 1));
	// 15 + 15 columns exceed the width of 21, so even the centre is cropped.
	nothing.setBorder({15, 0, 0}, {15, 0, 0});
	EXPECT_FALSE(nothing.contains(10, 7, 0));
	// A frame 20 wide does not fit a mask made for 21, which gives a null result.
	EXPECT_FALSE(nothing.createExplicitMask(SharedImage(ImageDescriptor(PixelType::UByte, 20, 15, 1))));
}

TEST(IntensityMask, AnyChannelAboveTheThreshold)
{
	auto image = TypedImage<float>::create(Eigen::Vector3i(3, 1, 1), 2);
	// Channels are interleaved, so the pixels are (0, 0), (0, 0.5) and (−1, 0). The comparison is
	// strict: zeros do not pass a threshold of 0.
	const float values[6] = {0.f, 0.f, 0.f, 0.5f, -1.f, 0.f};
	std::copy(values, values + 6, image->pointer());
	const IntensityMask mask(*image, 0.0);
	SharedImage frame(ImageDescriptor(PixelType::UByte, 3, 1, 1));
	auto explicitMask = mask.createExplicitMask(frame);
	ASSERT_TRUE(explicitMask);
	EXPECT_EQ(explicitMask->at(0, 0), 0);
	EXPECT_EQ(explicitMask->at(1, 0), 1);
	EXPECT_EQ(explicitMask->at(2, 0), 0);
}
