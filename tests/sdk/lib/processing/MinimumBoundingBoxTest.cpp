#include "sdk/lib/processing/MinimumBoundingBox.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;

namespace
{
	struct Pixel
	{
		int x, y, z, channel;
		double value;
	};

	template <typename T>
	std::unique_ptr<TypedImage<T>> imageWith(const Eigen::Vector3i& dims, int channels, double background,
											 std::initializer_list<Pixel> pixels)
	{
		auto image = std::make_unique<TypedImage<T>>(dims, channels);
		image->fill(background);
		for (const Pixel& p : pixels)
			image->at(p.x, p.y, p.z, p.channel) = T(p.value);
		return image;
	}

	void expectBox(const MinimumBoundingBox& found, const Eigen::Vector3i& minimum, const Eigen::Vector3i& maximum)
	{
		ASSERT_FALSE(found.isEmpty());
		EXPECT_EQ(found.minimum(), minimum);
		EXPECT_EQ(found.maximum(), maximum);
	}
}

TEST(MinimumBoundingBox, HandComputedBoxesOfPixelsAboveTheThreshold)
{
	const Eigen::Vector3i dims(7, 5, 4);
	// Only the corner pixels: the box is that pixel alone, both corners inclusive.
	expectBox(MinimumBoundingBox(*imageWith<uint8_t>(dims, 1, 0, {{0, 0, 0, 0, 1}}), 0.0), {0, 0, 0}, {0, 0, 0});
	expectBox(MinimumBoundingBox(*imageWith<uint8_t>(dims, 1, 0, {{6, 4, 3, 0, 255}}), 0.0), {6, 4, 3}, {6, 4, 3});
	// Three scattered pixels span the box; a value equal to the threshold is not above it.
	expectBox(MinimumBoundingBox(*imageWith<int16_t>(dims, 1, -7, {{5, 1, 2, 0, 3}, {2, 4, 1, 0, -2}, {4, 2, 3, 0, 0}, {0, 0, 0, 0, -4}}),
								 -3.0),
			  {2, 1, 1}, {5, 4, 3});
	// Float with NaN and a threshold between values.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	expectBox(MinimumBoundingBox(*imageWith<float>(dims, 1, 0.25, {{1, 3, 0, 0, 0.75}, {6, 0, 3, 0, nan}, {3, 1, 2, 0, 0.5}}), 0.5),
			  {1, 3, 0}, {1, 3, 0});
	// Three channels: any channel above counts, wherever it sits in the pixel.
	expectBox(MinimumBoundingBox(*imageWith<uint16_t>(dims, 3, 0, {{1, 2, 1, 2, 9}, {5, 3, 2, 0, 9}, {6, 4, 3, 1, 0}}), 0.0),
			  {1, 2, 1}, {5, 3, 2});
	// 2D image: the z range is the one slice.
	expectBox(MinimumBoundingBox(*imageWith<double>({9, 6, 1}, 1, 0, {{8, 2, 0, 0, 1e-9}, {3, 5, 0, 0, 2}}), 0.0), {3, 2, 0},
			  {8, 5, 0});
}

TEST(MinimumBoundingBox, NothingAboveGivesAnEmptyBox)
{
	EXPECT_TRUE(MinimumBoundingBox(*imageWith<uint8_t>({6, 5, 4}, 1, 0, {}), 0.0).isEmpty());
	EXPECT_TRUE(MinimumBoundingBox(*imageWith<int32_t>({6, 5, 1}, 2, -1, {{2, 2, 0, 1, 0}}), 0.0).isEmpty());
	EXPECT_TRUE(MinimumBoundingBox(*imageWith<float>({3, 3, 3}, 1, std::nan(""), {}), -1e30).isEmpty());
}

TEST(MinimumBoundingBox, BoxesOfEveryLabel)
{
	// Label 2 runs across a full row and past eight-byte words; label 5 is one pixel; label 9
	// sits in two slices; 0 fills the rest.
	TypedImage<uint8_t> labels(Eigen::Vector3i(19, 4, 3));
	labels.fill(0);
	for (int x = 0; x < 19; ++x)
		labels.at(x, 1, 1) = 2;
	labels.at(17, 3, 0) = 5;
	labels.at(4, 0, 0) = 9;
	labels.at(11, 2, 2) = 9;
	const auto boxes = MinimumBoundingBox::ofLabels(labels);
	auto expectLabel = [&](int label, const Eigen::Vector3i& minimum, const Eigen::Vector3i& maximum)
	{
		ASSERT_FALSE(boxes[size_t(label)].isEmpty()) << label;
		EXPECT_EQ(boxes[size_t(label)].min(), minimum) << label;
		EXPECT_EQ(boxes[size_t(label)].max(), maximum) << label;
	};
	expectLabel(0, {0, 0, 0}, {18, 3, 2});
	expectLabel(2, {0, 1, 1}, {18, 1, 1});
	expectLabel(5, {17, 3, 0}, {17, 3, 0});
	expectLabel(9, {4, 0, 0}, {11, 2, 2});
	for (int label : {1, 3, 4, 6, 200, 255})
		EXPECT_TRUE(boxes[size_t(label)].isEmpty()) << label;

	// Two channels: a value in either channel marks its pixel.
	TypedImage<uint8_t> pairs(Eigen::Vector3i(5, 2, 1), 2);
	pairs.fill(0);
	pairs.at(3, 1, 0, 1) = 7;
	pairs.at(1, 0, 0, 0) = 7;
	const auto pairBoxes = MinimumBoundingBox::ofLabels(pairs);
	EXPECT_EQ(pairBoxes[7].min(), Eigen::Vector3i(1, 0, 0));
	EXPECT_EQ(pairBoxes[7].max(), Eigen::Vector3i(3, 1, 0));
}

TEST(MinimumBoundingBox, LargeImagesSplitAcrossThreadsGiveTheWholeBox)
{
	// Enough voxels for two threads at least.
	const Eigen::Vector3i dims(256, 256, 130);
	auto image = imageWith<uint8_t>(dims, 1, 0, {{40, 3, 60, 0, 1}, {7, 77, 2, 0, 3}, {90, 30, 33, 0, 3}});
	expectBox(MinimumBoundingBox(*image, 0.0), {7, 3, 2}, {90, 77, 60});
	const auto boxes = MinimumBoundingBox::ofLabels(*image);
	EXPECT_EQ(boxes[3].min(), Eigen::Vector3i(7, 30, 2));
	EXPECT_EQ(boxes[3].max(), Eigen::Vector3i(90, 77, 33));
	EXPECT_EQ(boxes[1].min(), Eigen::Vector3i(40, 3, 60));
	EXPECT_EQ(boxes[0].min(), Eigen::Vector3i::Zero());
	EXPECT_EQ(boxes[0].max(), dims - Eigen::Vector3i::Ones());
}
