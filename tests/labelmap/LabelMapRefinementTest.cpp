/*
 * Runs each LabelMapRefinement operation on small painted label maps whose resulting pixel counts
 * can be worked out by hand. A test composes a scene from nested painters, turns it into a label
 * map, and hands it to a refinement by reference. It then picks the affected label, with optional
 * locks, mask or frame range, and calls one operation. The refinement edits the set in place, so
 * the checks read the same set afterwards. The image argument is null except where the operation
 * follows image intensities.
 */
#include "labelmap/LabelMapRefinement.h"
#include "sdk/core/Log.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Quorvane;
using Seg::LabelMapRefinement;

namespace
{
	using Labels = TypedImage<uint8_t>;
	using PixelPainter = std::function<uint8_t(int x, int y)>;

	// Calls the painter once per pixel of a single-slice image, so painters work in whole pixel
	// indices.
	std::shared_ptr<Labels> paint(int w, int h, const PixelPainter& p)
	{
		auto image = std::make_shared<Labels>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				image->at(x, y) = p(x, y);
		return image;
	}

	// Both corners are inclusive: box(2, 2, 6, 6, 1) covers 5 × 5 = 25 pixels. Outside the box the
	// value comes from the painter underneath, so in a nested call the outermost box wins where
	// boxes overlap. The lambda captures by value and therefore stays usable after its arguments
	// are gone.
	PixelPainter box(int x0, int y0, int x1, int y1, uint8_t v, PixelPainter under = [](int, int) { return uint8_t(0); })
	{
		return [=](int x, int y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1 ? v : under(x, y); };
	}

	std::unique_ptr<SharedImageSet> labelMap(std::shared_ptr<Labels> image)
	{
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
		set->setModality(Data::LABEL);
		return set;
	}

	// Runs over all elements of the frame, so in a volume it would count across slices. The cast
	// is unchecked: the frame must hold 8-bit labels.
	int count(const SharedImageSet& set, uint8_t value, int frame = 0)
	{
		const auto* image = static_cast<const Labels*>(set.mem(frame));
		int n = 0;
		for (size_t i = 0; i < image->elementCount(); ++i)
			n += image->pointer()[i] == value;
		return n;
	}

	uint8_t at(const SharedImageSet& set, int x, int y) { return static_cast<const Labels*>(set.mem(0))->at(x, y); }
}

TEST(LabelMapRefinement, ComponentFiltersRemoveTheSmallOnes)
{
	// Label 1 has two components, of 25 and 4 pixels. Label 2 has 9 pixels, which is also below
	// the limit of 10 used next, so it would vanish if the filter looked beyond the affected
	// label.
	const PixelPainter blobs = box(2, 2, 6, 6, 1, box(12, 12, 13, 13, 1, box(15, 2, 17, 4, 2)));
	auto labels = labelMap(paint(20, 20, blobs));
	LabelMapRefinement refinement(nullptr, *labels);
	refinement.setAffectedLabel(1);
	refinement.removeSmallComponents(std::nullopt, 10);
	EXPECT_EQ(count(*labels, 1), 25);
	EXPECT_EQ(at(*labels, 12, 12), 0);
	EXPECT_EQ(count(*labels, 2), 9) << "other labels stay";

	auto again = labelMap(paint(20, 20, blobs));
	LabelMapRefinement largest(nullptr, *again);
	largest.setAffectedLabel(1);
	largest.keepNLargestComponents(1);
	EXPECT_EQ(count(*again, 1), 25);
	EXPECT_EQ(at(*again, 13, 13), 0);
}

TEST(LabelMapRefinement, MorphologyByTheGivenRadius)
{
	struct Case
	{
		const char* name;
		bool dilate;
		int size;
		int expectedSide;
	};
	// The start is a 4 × 4 square and a radius r moves each side by r: 4 + 2·2 = 8, 4 − 2·1 = 2, 4
	// + 2·12 = 28. The corners are expected to be filled, hence side squared. Sizes of 0 and below
	// must change nothing.
	for (const Case& c : {Case{"dilate 2", true, 2, 8}, Case{"erode 1", false, 1, 2}, Case{"dilate 12", true, 12, 28},
						  Case{"dilate 0", true, 0, 4}, Case{"erode -1", false, -1, 4}})
	{
		// The square sits at 18 … 21 of 40, so even a radius of 12 reaches just 6 … 33 and the
		// frame's border clips nothing.
		auto labels = labelMap(paint(40, 40, box(18, 18, 21, 21, 5)));
		LabelMapRefinement refinement(nullptr, *labels);
		refinement.setAffectedLabel(5);
		refinement.morphoOp(c.dilate, c.size);
		EXPECT_EQ(count(*labels, 5), c.expectedSide * c.expectedSide) << c.name;
	}
}

TEST(LabelMapRefinement, LockedLabelsAndTheMaskAreRespected)
{
	// Label 1 in the middle, label 3 to its right (locked), label 4 below it (not locked).
	const PixelPainter scene = box(8, 8, 11, 11, 1, box(12, 8, 15, 11, 3, box(8, 12, 11, 15, 4)));
	auto labels = labelMap(paint(24, 24, scene));
	LabelMapRefinement refinement(nullptr, *labels);
	refinement.setAffectedLabel(1);
	refinement.lockLabel(3, true);
	// Label 1 wants to grow from 8 … 11 to 7 … 12. Column 12 belongs to the locked label 3 and is
	// refused, while row 12 takes four pixels from label 4, leaving 16 − 4 = 12.
	refinement.dilate(1);
	EXPECT_EQ(count(*labels, 3), 16) << "locked label keeps every pixel";
	EXPECT_EQ(count(*labels, 4), 12) << "the first row of label 4 becomes 1";
	EXPECT_EQ(at(*labels, 9, 12), 1);

	auto masked = labelMap(paint(24, 24, scene));
	auto maskImage = std::make_unique<Labels>(Eigen::Vector3i(24, 24, 1));
	for (int y = 0; y < 24; ++y)
		for (int x = 0; x < 24; ++x)
			maskImage->at(x, y) = x < 10 ? 1 : 0;
	// Columns 0 … 9 are open for editing, the rest are closed. Label 3 is not locked on this
	// second refinement, so only the mask can protect pixel (12, 9).
	ExplicitMask mask(std::move(maskImage));
	LabelMapRefinement limited(nullptr, *masked);
	limited.setAffectedLabel(1);
	limited.setMask(&mask);
	limited.dilate(1);
	EXPECT_EQ(at(*masked, 7, 9), 1) << "inside the mask";
	EXPECT_EQ(at(*masked, 12, 9), 3) << "outside the mask";
	EXPECT_EQ(at(*masked, 10, 12), 4) << "outside the mask";

	// A 5 × 5 mask cannot match a 24 × 24 frame. Setting it also ends the effect of the earlier
	// mask: pixel (12, 9), refused a moment ago, now turns to 1.
	ExplicitMask wrongSize(std::make_unique<Labels>(Eigen::Vector3i(5, 5, 1)));
	limited.setMask(&wrongSize);
	limited.dilate(1);
	EXPECT_EQ(at(*masked, 12, 9), 1) << "a mask that does not fit is not kept";
}

TEST(LabelMapRefinement, FillHolesFillsEnclosedPixelsOfUnlockedLabels)
{
	// A 9 × 9 square with a 5 × 5 hole, 81 − 25 = 56 pixels, and one pixel of label 6 in the
	// hole's centre. Filling gives 81 when label 6 may be overwritten and 80 when it is locked.
	auto ring = [](int x, int y) -> uint8_t
	{
		if (x >= 4 && x <= 12 && y >= 4 && y <= 12 && !(x >= 6 && x <= 10 && y >= 6 && y <= 10))
			return 1;
		if (x == 8 && y == 8)
			return 6;
		return 0;
	};
	auto labels = labelMap(paint(16, 16, ring));
	LabelMapRefinement refinement(nullptr, *labels);
	refinement.setAffectedLabel(1);
	refinement.fillHoles();
	EXPECT_EQ(count(*labels, 1), 81);

	auto locked = labelMap(paint(16, 16, ring));
	LabelMapRefinement keep(nullptr, *locked);
	keep.setAffectedLabel(1);
	keep.lockLabel(6, true);
	keep.fillHoles();
	EXPECT_EQ(count(*locked, 1), 80);
	EXPECT_EQ(at(*locked, 8, 8), 6);
}

TEST(LabelMapRefinement, FillHolesInAVolumeCannotFollowAStraightTunnelAlongZ)
{
	auto volume = std::make_shared<Labels>(Eigen::Vector3i(7, 7, 5));
	for (int z = 0; z < 5; ++z)
		for (int y = 0; y < 7; ++y)
			for (int x = 0; x < 7; ++x)
				volume->at(x, y, z) = (x >= 1 && x <= 5 && y >= 1 && y <= 5 && !(x == 3 && y == 3)) ? 2 : 0;
	SharedImageSet labels{std::shared_ptr<MemImage>(volume)};
	LabelMapRefinement refinement(nullptr, labels);
	refinement.setAffectedLabel(2);
	refinement.fillHoles();
	// Within its own plane the tunnel pixel is enclosed in each slice, so filling slice by slice
	// would close the end slices too. They stay open because the first and last slices count as
	// the volume's border.
	EXPECT_EQ(volume->at(3, 3, 0), 0);
	EXPECT_EQ(volume->at(3, 3, 4), 0);
	for (int z = 1; z <= 3; ++z)
		EXPECT_EQ(volume->at(3, 3, z), 2) << z;
}

TEST(LabelMapRefinement, FillHolesInAVolumeFollowsOnlyEdgeStepsAcrossSlices)
{
	// A 9 × 9 × 7 block of label 3 with a channel of background voxels from (4, 4, 4) down to the
	// block's first slice, one step per slice. Steps of one along z and one along x or y are
	// neighbours, so the channel stays open; a step of one along every axis, or straight along z,
	// is not, so the channel above its first broken step is enclosed and filled.
	struct Case
	{
		const char* name;
		Eigen::Vector3i step;
		bool open;
	};
	const std::vector<Case> cases = {
		{"x and z", {1, 0, -1}, true},
		{"y and z", {0, 1, -1}, true},
		{"against x, and z", {-1, 0, -1}, true},
		{"x, y and z", {1, 1, -1}, false},
		{"straight along z", {0, 0, -1}, false},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		auto volume = std::make_shared<Labels>(Eigen::Vector3i(9, 9, 7));
		std::fill_n(volume->pointer(), volume->elementCount(), uint8_t(3));
		std::vector<Eigen::Vector3i> channel;
		// The start leaves room for four steps in either direction: with step (1, 0, −1) the
		// channel is (4, 4, 4), (5, 4, 3), (6, 4, 2), (7, 4, 1), (8, 4, 0). The two slices above z
		// = 4 stay solid and close the top.
		for (Eigen::Vector3i v(4, 4, 4); v.z() >= 0; v += test.step)
			channel.push_back(v);
		for (const Eigen::Vector3i& v : channel)
			volume->at(v.x(), v.y(), v.z()) = 0;
		SharedImageSet labels{std::shared_ptr<MemImage>(volume)};
		LabelMapRefinement refinement(nullptr, labels);
		refinement.setAffectedLabel(3);
		refinement.fillHoles();
		// The voxel at z = 0 lies on the border and stays background in each case; the others keep
		// 0 only if the channel is connected down to it.
		for (const Eigen::Vector3i& v : channel)
			EXPECT_EQ(volume->at(v.x(), v.y(), v.z()), v.z() == 0 || test.open ? 0 : 3) << v.transpose();
	}
}

TEST(LabelMapRefinement, MajorityVoteRemovesSpeckleAndFillsPinholes)
{
	// The size must not matter. A 3 × 3 vote explains the count: a corner has 4 of 9 and is lost,
	// its neighbour (5, 4) has 6 of 9 and stays. A 5 × 5 window would already drop (5, 4), with 12
	// of 25.
	for (int size : {0, 1, 2, 3})
	{
		auto labels = labelMap(paint(20, 20, box(4, 4, 12, 12, 1, box(16, 16, 16, 16, 1))));
		static_cast<Labels*>(labels->mem(0))->at(8, 8) = 0;
		LabelMapRefinement refinement(nullptr, *labels);
		refinement.setAffectedLabel(1);
		refinement.smooth(size, LabelMapRefinement::MajorityVote);
		EXPECT_EQ(at(*labels, 16, 16), 0) << size;
		EXPECT_EQ(at(*labels, 8, 8), 1) << size;
		EXPECT_EQ(count(*labels, 1), 81 - 4) << "the four corners of the square lose the vote, size " << size;
	}
	auto labels = labelMap(paint(20, 20, box(4, 4, 12, 12, 1)));
	LabelMapRefinement refinement(nullptr, *labels);
	refinement.setAffectedLabel(1);
	Log::Capture capture;
	// 7 is not a valid mode, so the call has to report an error and leave all 81 pixels alone.
	refinement.smooth(2, LabelMapRefinement::SmoothingMode(7));
	EXPECT_TRUE(capture.contains("Invalid Smoothing mode", Log::Error));
	EXPECT_EQ(count(*labels, 1), 81);
}

TEST(LabelMapRefinement, BoxSmoothingRoundsCornersAndKeepsTheBody)
{
	auto labels = labelMap(paint(24, 24, box(6, 6, 17, 17, 1, box(21, 21, 21, 21, 1))));
	LabelMapRefinement refinement(nullptr, *labels);
	refinement.setAffectedLabel(1);
	refinement.smooth(1, LabelMapRefinement::GpuFilter);
	EXPECT_EQ(at(*labels, 21, 21), 0);
	EXPECT_EQ(at(*labels, 6, 6), 0) << "a corner pixel sees 4 of 9 inside";
	EXPECT_EQ(at(*labels, 6, 10), 1) << "an edge pixel sees 6 of 9 inside";
	EXPECT_EQ(count(*labels, 1), 144 - 4);
}

TEST(LabelMapRefinement, ImageBasedRefinementSnapsTheBorderToTheImageEdge)
{
	auto image = paint(32, 32, box(10, 10, 21, 21, 200, [](int x, int) { return uint8_t(20 + x % 3); }));
	SharedImageSet images{std::shared_ptr<MemImage>(image)};
	// The label covers 16 × 16 = 256 pixels, two too many on each side of the bright 12 × 12
	// square, so a result near 144 shows that the border moved onto the intensity edge.
	auto labels = labelMap(paint(32, 32, box(8, 8, 23, 23, 1)));
	LabelMapRefinement refinement(&images, *labels);
	refinement.setAffectedLabel(1);
	refinement.imageBasedRefinement(4);
	EXPECT_NEAR(count(*labels, 1), 144, 20);
	EXPECT_EQ(at(*labels, 15, 15), 1);
	EXPECT_EQ(at(*labels, 8, 8), 0);
	EXPECT_EQ(count(*labels, 253), 0);
}

TEST(LabelMapRefinement, ImageBasedRefinementLeavesFramesWithOneSeedKindOrNoImageFrame)
{
	auto image = paint(16, 16, box(4, 4, 11, 11, 200));
	SharedImageSet images{std::shared_ptr<MemImage>(image)};
	// The label covers nearly everything: erosion by 3 leaves no background seed.
	auto labels = labelMap(paint(16, 16, box(1, 1, 15, 15, 1)));
	LabelMapRefinement refinement(&images, *labels);
	refinement.setAffectedLabel(1);
	Log::Capture capture;
	refinement.imageBasedRefinement(3);
	EXPECT_EQ(count(*labels, 1), 225);
	EXPECT_TRUE(capture.contains("left unchanged", Log::Warning));

	// Two label frames meet a single image frame. Frame 1 has nothing to be refined against and
	// keeps its 10 × 10 = 100 pixels.
	auto twoFrames = labelMap(paint(16, 16, box(3, 3, 12, 12, 1)));
	twoFrames->add(std::shared_ptr<MemImage>(paint(16, 16, box(3, 3, 12, 12, 1))));
	LabelMapRefinement range(&images, *twoFrames);
	range.setAffectedLabel(1);
	ASSERT_TRUE(range.setAffectedFrames(0, 2));
	range.imageBasedRefinement(2);
	EXPECT_EQ(count(*twoFrames, 1, 1), 100) << "no image frame 1";

	LabelMapRefinement noImage(nullptr, *twoFrames);
	noImage.setAffectedLabel(1);
	noImage.imageBasedRefinement(2);
	EXPECT_TRUE(capture.contains("imageBaseRefinement can only be executed when an image is set", Log::Error));
}

TEST(LabelMapRefinement, FrameRanges)
{
	auto labels = labelMap(paint(8, 8, box(2, 2, 5, 5, 1)));
	for (int f = 0; f < 2; ++f)
		labels->add(std::shared_ptr<MemImage>(paint(8, 8, box(2, 2, 5, 5, 1))));
	LabelMapRefinement refinement(nullptr, *labels);
	Log::Capture capture;
	// The range is half open: (0, 3) names all three frames, (2, 2) is empty, (3, 4) starts past
	// the last frame and (1, 4) ends past it.
	EXPECT_TRUE(refinement.setAffectedFrames(0, 3));
	EXPECT_FALSE(refinement.setAffectedFrames(2, 2));
	EXPECT_TRUE(capture.contains("Invalid frame range, lastFrame must be bigger than firstFrame"));
	EXPECT_FALSE(refinement.setAffectedFrames(3, 4));
	EXPECT_FALSE(refinement.setAffectedFrames(1, 4));
	refinement.setAffectedLabel(1);
	EXPECT_TRUE(refinement.setAffectedFrames(1, 2));
	refinement.dilate(1);
	EXPECT_EQ(count(*labels, 1, 0), 16);
	EXPECT_EQ(count(*labels, 1, 1), 36);
	EXPECT_EQ(count(*labels, 1, 2), 16);
	// A negative first frame means the focused frame, and the end value is then not checked. The
	// focus is set after this call, so it is looked up when the operation runs: erosion takes
	// frame 2 from 16 to 4 pixels and leaves frame 1 at 36.
	EXPECT_TRUE(refinement.setAffectedFrames(-1, 99));
	labels->selection().setFocus(2);
	refinement.erode(1);
	EXPECT_EQ(count(*labels, 1, 2), 4);
	EXPECT_EQ(count(*labels, 1, 1), 36);
}
