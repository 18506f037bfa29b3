#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"

#include "sdk/core/Log.h"
#include "tests/interactive/TwoBlobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Quorvane;

namespace
{
	size_t watershedCount(const TypedImage<uint8_t>& labels, uint8_t value)
	{
		return size_t(std::count(labels.pointer(), labels.pointer() + labels.elementCount(), value));
	}
}

TEST(InteractiveSegmentationWatershedAlgorithm, FloodsOneBlobMarksItsOutlineAndAccepts)
{
	for (int depth : {1, 24})
	{
		TwoBlobs::Volume v = TwoBlobs::make(64, 40, depth);
		TwoBlobs::paintSeeds(v, 1);
		// A stale mark of an earlier run inside the box is flooded like an unlabelled voxel.
		v.labelFrame().at(int(v.centreA.x()) + 3, int(v.centreA.y()), int(v.centreA.z())) = 255;
		InteractiveSegmentationWatershedAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
		algorithm.compute();
		ASSERT_TRUE(algorithm.probabilitySet) << depth;
		const TypedImage<uint8_t>& labels = v.labelFrame();
		// Every mark lies on the boundary of ball A, and the whole boundary is marked.
		size_t marks = 0, offOutline = 0;
		for (int z = 0; z < v.size.z(); ++z)
			for (int y = 0; y < v.size.y(); ++y)
				for (int x = 0; x < v.size.x(); ++x)
					if (labels.at(x, y, z) == 255)
					{
						++marks;
						const double r = (Eigen::Vector3d(x, y, z) - v.centreA).norm();
						offOutline += std::abs(r - v.radius) > 2.0;
					}
		EXPECT_GT(marks, depth == 1 ? 50u : 1000u);
		EXPECT_EQ(offOutline, 0u);
		algorithm.acceptSegmentation();
		EXPECT_EQ(watershedCount(labels, 255), 0u);
		EXPECT_GE(TwoBlobs::dice(v, labels, 1, 1), 0.95) << depth;
	}
}

TEST(InteractiveSegmentationWatershedAlgorithm, EarlierObjectsAreNotPartOfTheNextOne)
{
	TwoBlobs::Volume v = TwoBlobs::make(64, 40, 1);
	// Ball B was accepted as object 1; the current object is 2 (ball A) against background 3.
	TwoBlobs::paintSeeds(v, 2);
	TypedImage<uint8_t>& labels = v.labelFrame();
	for (int y = 0; y < 40; ++y)
		for (int x = 0; x < 64; ++x)
			if (v.truth(x, y, 0) == 2)
				labels.at(x, y) = 1;
	InteractiveSegmentationWatershedAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	algorithm.setCurrentObjectLabel(2, 0);
	algorithm.compute();
	// The outline is that of ball A alone: neither ball B nor the background (label 3) count.
	size_t marks = 0, offOutline = 0;
	for (int y = 0; y < 40; ++y)
		for (int x = 0; x < 64; ++x)
			if (labels.at(x, y) == 255)
			{
				++marks;
				offOutline += std::abs((Eigen::Vector3d(x, y, 0) - v.centreA).norm() - v.radius) > 2.0;
			}
	EXPECT_GT(marks, 50u);
	EXPECT_EQ(offOutline, 0u);
}

TEST(InteractiveSegmentationWatershedAlgorithm, ObjectAtTheBorderWarnsAndMismatchedFrameIsRefused)
{
	TwoBlobs::Volume v = TwoBlobs::make(40, 40, 1);
	TypedImage<uint8_t>& labels = v.labelFrame();
	// Object seeds at the left edge in ball A, background on the right.
	for (int y = 15; y < 25; ++y)
	{
		labels.at(2, y) = 1;
		labels.at(36, y) = 2;
	}
	InteractiveSegmentationWatershedAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	{
		Log::Capture log;
		algorithm.compute();
		EXPECT_TRUE(log.contains("The segmentation extends to the border of the image", Log::Warning));
	}
	EXPECT_EQ(labels.at(0, 20), 255);
	EXPECT_EQ(algorithm.status(), Algorithm::Success);

	// A two-channel label frame of the image's size: refused as no label frame on the image's
	// grid, and nothing else.
	ImageDescriptor two(PixelType::UByte, Eigen::Vector3i(40, 40, 1), 2);
	SharedImageSet twoChannels(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(two)));
	static_cast<TypedImage<uint8_t>*>(twoChannels.mem(0))->at(3, 3) = 1;
	InteractiveSegmentationWatershedAlgorithm mismatched(*v.image, &twoChannels, nullptr);
	Log::Capture log;
	mismatched.compute();
	EXPECT_TRUE(log.contains("Frame 0 of the label map is not a label frame on the image's grid", Log::Error));
	EXPECT_FALSE(mismatched.probabilitySet);
	EXPECT_EQ(mismatched.status(), Algorithm::InvalidInput);
}

TEST(InteractiveSegmentationWatershedAlgorithm, OneKindOfSeedOnlyIsRefusedByName)
{
	struct Case
	{
		uint8_t removed; // the kind of seed taken out of the painted seeds
		const char* message;
	};
	const Case cases[] = {
		{2, "No background seeds: the label map holds object seeds (label 1) but no background seeds (label 2)"},
		{1, "No object seeds: the label map holds background seeds (label 2) but no object seeds (label 1)"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		TwoBlobs::Volume v = TwoBlobs::make(40, 30, 1);
		TwoBlobs::paintSeeds(v, 1);
		TypedImage<uint8_t>& labels = v.labelFrame();
		std::replace(labels.pointer(), labels.pointer() + labels.elementCount(), c.removed, uint8_t(0));
		const std::vector<uint8_t> seeds(labels.pointer(), labels.pointer() + labels.elementCount());
		InteractiveSegmentationWatershedAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
		algorithm.settings.autoAccept = true;
		Log::Capture log;
		algorithm.compute();
		EXPECT_TRUE(log.contains(c.message, Log::Error));
		EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
		EXPECT_FALSE(algorithm.probabilitySet);
		EXPECT_EQ(std::vector<uint8_t>(labels.pointer(), labels.pointer() + labels.elementCount()), seeds);
	}
}
