// Accepting a result after the label map changed since the last accept: a cleared frame, or
// another frame of the set. The object is a disk of radius 12 pixels (441 pixels) on an 80 x 60
// noiseless image, so the right answer is the disk itself.
#include "graph/GraphBasedSegmentation.h"
#include "tests/graph/GivenAcceptedObjects.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quorvane;

namespace
{
	constexpr int acceptW = 80, acceptH = 60, acceptCx = 40, acceptCy = 30;

	bool inAcceptDisk(int x, int y)
	{
		return (x - acceptCx) * (x - acceptCx) + (y - acceptCy) * (y - acceptCy) <= 144;
	}

	// `frames` frames of the disk image (100 in 20) and as many empty label frames.
	struct AcceptDisk
	{
		explicit AcceptDisk(int frames)
			: image(std::make_unique<SharedImageSet>())
			, labels(std::make_unique<SharedImageSet>())
		{
			for (int i = 0; i < frames; ++i)
			{
				auto frame = TypedImage<float>::create(Eigen::Vector3i(acceptW, acceptH, 1));
				for (int y = 0; y < acceptH; ++y)
					for (int x = 0; x < acceptW; ++x)
						frame->at(x, y, 0) = inAcceptDisk(x, y) ? 100.f : 20.f;
				image->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(frame))));
				labels->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(
					TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, acceptW, acceptH, 1)))));
			}
			labels->setModality(Data::LABEL);
		}

		TypedImage<uint8_t>& frame(int i) { return static_cast<TypedImage<uint8_t>&>(*labels->mem(i)); }
		void focus(int i)
		{
			image->selection().setFocus(i);
			labels->selection().setFocus(i);
		}
		// As the panel's Clear: every voxel of the frame becomes 0.
		void clear(int i)
		{
			frame(i).fill(0);
			labels->get(i)->setDirtyMem();
		}
		// Object seeds: a 3 x 3 block at the disk's centre; background seeds: a rectangle well
		// outside it, or (`cutting`) a column through the disk right of the centre.
		void paint(int i, bool cutting = false)
		{
			TypedImage<uint8_t>& l = frame(i);
			for (int y = acceptCy - 1; y <= acceptCy + 1; ++y)
				for (int x = acceptCx - 1; x <= acceptCx + 1; ++x)
					l.at(x, y, 0) = 1;
			if (cutting)
				for (int y = acceptCy - 16; y <= acceptCy + 16; ++y)
					l.at(acceptCx + 3, y, 0) = 2;
			else
				for (int k = -18; k <= 18; ++k)
				{
					l.at(acceptCx + k, acceptCy - 18, 0) = 2;
					l.at(acceptCx + k, acceptCy + 18, 0) = 2;
					l.at(acceptCx - 18, acceptCy + k, 0) = 2;
					l.at(acceptCx + 18, acceptCy + k, 0) = 2;
				}
			labels->get(i)->setDirtyMem();
		}
		// Pixels of label 1, and those of them outside the disk.
		std::pair<int, int> object(int i)
		{
			int inside = 0, outside = 0;
			for (int y = 0; y < acceptH; ++y)
				for (int x = 0; x < acceptW; ++x)
					if (frame(i).at(x, y, 0) == 1)
						++(inAcceptDisk(x, y) ? inside : outside);
			return {inside, outside};
		}

		std::unique_ptr<SharedImageSet> image, labels;
	};
}

TEST(GraphBasedSegmentationAccept, AfterClearTheNewResultIsAccepted)
{
	AcceptDisk disk(1);
	GraphBasedSegmentation seg(disk.image.get(), disk.labels.get(), nullptr);
	disk.paint(0, true);
	seg.compute();
	seg.convertToLabels(true);
	const auto [cutInside, cutOutside] = disk.object(0);
	ASSERT_LT(cutInside, 441); // the column of background seeds cut the disk
	EXPECT_EQ(cutOutside, 0);

	disk.clear(0);
	disk.paint(0);
	seg.compute();
	const TypedImage<uint8_t>& l = disk.frame(0);
	EXPECT_GT(std::count(l.pointer(), l.pointer() + l.elementCount(), uint8_t(255)), 40);
	seg.convertToLabels(true);
	EXPECT_EQ(disk.object(0), std::make_pair(441, 0));
}

TEST(GraphBasedSegmentationAccept, AnotherFrameAcceptsItsOwnResult)
{
	// Frame 1's seeds painted before the accept in frame 0 (so the snapshot holds them), or after.
	for (const bool paintedBefore : {true, false})
	{
		SCOPED_TRACE(paintedBefore ? "painted before" : "painted after");
		AcceptDisk disk(2);
		GraphBasedSegmentation seg(disk.image.get(), disk.labels.get(), nullptr);
		disk.paint(0);
		if (paintedBefore)
			disk.paint(1);
		seg.compute();
		seg.convertToLabels(true);
		EXPECT_EQ(disk.object(0), std::make_pair(441, 0));

		disk.focus(1);
		if (!paintedBefore)
			disk.paint(1);
		seg.compute();
		seg.convertToLabels(true);
		EXPECT_EQ(disk.object(1), std::make_pair(441, 0));
		// The frame is fully labelled: object or background, no mark and no unlabelled pixel.
		const TypedImage<uint8_t>& l = disk.frame(1);
		EXPECT_EQ(std::count(l.pointer(), l.pointer() + l.elementCount(), uint8_t(2)), acceptW * acceptH - 441);
		EXPECT_EQ(disk.object(0), std::make_pair(441, 0));
	}
}

TEST(GraphBasedSegmentationAccept, AnAcceptedObjectStaysWhereTheMapStillHoldsIt)
{
	// Object 1 accepted, then the next object (label 2) segmented beside it: object 1 keeps its
	// pixels, also those the second solve would give to object 2.
	AcceptDisk disk(1);
	GraphBasedSegmentation seg(disk.image.get(), disk.labels.get(), nullptr);
	disk.paint(0);
	seg.compute();
	seg.convertToLabels(true);
	TypedImage<uint8_t>& l = disk.frame(0);
	std::replace(l.pointer(), l.pointer() + l.elementCount(), uint8_t(2), uint8_t(0));
	seg.setCurrentObjectLabel(2, 0);
	// Object 2: the flat background between a column of 2 right of the disk and a column of 3 at
	// the left edge; the probability rises along x, so the second solve puts the disk (unlabelled
	// to it) at about 0.7.
	for (int y = 0; y < acceptH; ++y)
	{
		l.at(55, y, 0) = 2;
		l.at(0, y, 0) = 3;
	}
	disk.labels->get(0)->setDirtyMem();
	seg.compute();
	seg.convertToLabels(true);
	EXPECT_EQ(disk.object(0), std::make_pair(441, 0));
}

TEST(GraphBasedSegmentationAccept, EachVoxelFollowsTheRuleOfItsSnapshotLabel)
{
	// One voxel per case, object label 1 (background 2), all inside the box, accepted over the
	// whole frame: another object's label that the last accept left comes back, also under seeds
	// painted over it; the object's own former region and background, a voxel cleared since, and
	// one the snapshot saw unlabelled or marked follow the new result, so the accepted map is the
	// result that was shown.
	struct Case
	{
		uint8_t snapshot, current;
		float probability;
		uint8_t expected;
	};
	const Case cases[] = {
		{2, 1, 1.f, 1}, {2, 2, 1.f, 1}, {2, 255, 1.f, 1}, {2, 0, 1.f, 1}, {2, 2, 0.f, 2},
		{3, 1, 1.f, 3}, {3, 3, 0.f, 3}, {3, 0, 1.f, 1}, {1, 1, 1.f, 1}, {1, 0, 0.f, 2},
		{1, 2, 0.4f, 2}, {1, 255, 0.5f, 1}, {0, 1, 1.f, 1}, {0, 2, 0.f, 2}, {255, 0, 1.f, 1},
		{255, 255, 0.f, 2}, {7, 7, 1.f, 7}, {0, 0, 0.6f, 1},
	};
	const int n = int(std::size(cases));
	auto image = std::make_unique<SharedImageSet>(
		std::shared_ptr<MemImage>(TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, n, 1, 1))));
	auto labels = std::make_unique<SharedImageSet>(
		std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, n, 1, 1))));
	Testing::GivenAcceptedObjects seg(image.get(), labels.get(), nullptr);
	seg.objects.resize(size_t(n));
	auto probability = std::make_unique<SharedImageSet>(
		std::shared_ptr<MemImage>(TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, n, 1, 1))));
	auto& current = static_cast<TypedImage<uint8_t>&>(*labels->mem(0));
	for (int k = 0; k < n; ++k)
	{
		seg.objects[size_t(k)] = cases[k].snapshot;
		current.at(k, 0, 0) = cases[k].current;
		static_cast<TypedImage<float>&>(*probability->mem(0)).at(k, 0, 0) = cases[k].probability;
	}
	seg.probabilitySet = std::move(probability);
	seg.setResultBox(Eigen::Vector3i::Zero(), Eigen::Vector3i(n, 1, 1));
	seg.convertToLabels(true);
	for (int k = 0; k < n; ++k)
		EXPECT_EQ(int(current.at(k, 0, 0)), int(cases[k].expected))
			<< "snapshot " << int(cases[k].snapshot) << ", current " << int(cases[k].current) << ", p "
			<< cases[k].probability;
}
