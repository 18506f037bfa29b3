// The histogram of a floating-point frame holding NaN and infinities: those values are no
// intensity, so ranges and bucket counts come from the finite values alone.
#include "sdk/lib/data/HistogramDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;

TEST(HistogramDataComponent, NonFiniteValuesAreLeftOutOfRangesAndCounts)
{
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 8, 1, 1));
	const float values[] = {-inf, 0, 1, 2, 3, inf, nan, 4};
	std::copy(std::begin(values), std::end(values), image->pointer());
	image->setShift(1);
	image->setScale(2);
	SharedImageSet set(std::move(image));
	HistogramDataComponent histogram(&set);

	EXPECT_EQ(histogram.minmax(), Eigen::Vector2d(0, 4));
	EXPECT_EQ(histogram.minmaxOriginal(), Eigen::Vector2d(-1, 1)); // v / 2 − 1
	auto bins = histogram.derivedHistogram(0, 4, histogram.minmax());
	ASSERT_NE(bins, nullptr);
	const MemImage* counts = bins->mem();
	ASSERT_EQ(counts->width(), 4);
	// Bins of width 1 over [0, 4]: the five finite values, 4 in the last bin.
	const double expected[] = {1, 1, 1, 2};
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(counts->value(i, 0), expected[i]) << i;
	// A range reaching to infinity has no bucket width.
	EXPECT_EQ(histogram.derivedHistogram(0, 4, {0, inf}), nullptr);
	EXPECT_EQ(histogram.derivedHistogram(0, 4, {-inf, 4}), nullptr);
}
