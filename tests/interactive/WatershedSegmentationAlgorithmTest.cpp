// The batch watershed: window and level, in place or into a new label set, refusals.
#include "WatershedTestImages.h"

#include "interactive/WatershedSegmentationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Quorvane;
using namespace WatershedTest;

namespace
{
	// A 12 × 8 float image: 0 on the left half, 1000 on the right half.
	std::unique_ptr<SharedImageSet> stepImage()
	{
		auto img = TypedImage<float>::create(Eigen::Vector3i(12, 8, 1));
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 12; ++x)
				img->at(x, y) = x < 6 ? 0.f : 1000.f;
		// The shared pointer takes over the voxels from the unique one, so the set keeps them
		// alive after the function returns.
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(img)));
	}

	// The default size fits stepImage(). Each half gets one seed, and both positions still exist
	// at a width of 10, which the tests for a wrong size use.
	std::unique_ptr<SharedImageSet> seedSet(int width = 12, int height = 8)
	{
		auto seeds = filled(width, height, 1, 0);
		seeds->at(2, 4) = 1;
		seeds->at(9, 3) = 2;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(seeds)));
		set->setModality(Data::LABEL);
		return set;
	}

	std::vector<int> frameValues(const SharedImageSet& set, int frame = 0)
	{
		// The cast is unchecked, so this works only for unsigned 8 bit frames. The values are
		// returned as a copy, which lets a test keep them and compare after a run.
		return values(static_cast<const Image8&>(*set.mem(frame)));
	}

	std::vector<int> halves()
	{
		// The expected flood of stepImage() from seedSet(): the only contrast lies between x = 5
		// and x = 6, so the labels meet there. x runs fastest, in the order that values()
		// delivers.
		std::vector<int> v;
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 12; ++x)
				v.push_back(x < 6 ? 1 : 2);
		return v;
	}
}

TEST(WatershedSegmentationAlgorithm, FloodsTheFocusedLabelFrameInPlace)
{
	auto image = stepImage();
	auto labels = seedSet();
	WatershedSegmentationAlgorithm algorithm(*image, *labels);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(frameValues(*labels), halves());
	// The result went into the label set itself, so there is nothing to hand over.
	EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(WatershedSegmentationAlgorithm, DisplayWindowDecidesWhichEdgeIsWeaker)
{
	// Three bands 0 | 500 | 1000. Over the value range the two edges are 127 and 128 apart, so the
	// middle band joins the left seed; a window over 0 .. 500 saturates the right edge to 0
	// contrast, so the middle joins the right seed.
	auto bands = [](bool window)
	{
		auto img = TypedImage<float>::create(Eigen::Vector3i(12, 8, 1));
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 12; ++x)
				img->at(x, y) = x < 4 ? 0.f : x < 8 ? 500.f : 1000.f;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(img)));
		// Window 500 around level 250 covers 0 to 500. The bands then quantise to 0, 255 and 255,
		// as against 0, 127 and 255 without display options.
		if (window)
			set->components().add(std::make_unique<DisplayOptions2d>())->setWindowLevel(500.0, 250.0);
		return set;
	};
	for (bool window : {false, true})
	{
		// Image and seeds are built anew in each pass, because the flood overwrites the labels and
		// a second run would start from a finished result.
		auto image = bands(window);
		auto seeds = filled(12, 8, 1, 0);
		seeds->at(1, 4) = 1;
		seeds->at(10, 3) = 2;
		SharedImageSet labels(std::shared_ptr<MemImage>(std::move(seeds)));
		WatershedSegmentationAlgorithm algorithm(*image, labels);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		const auto* result = static_cast<const Image8*>(labels.mem(0));
		// Columns 4 to 7 are the middle band. Row 4 is away from the image border, so the flood
		// decides these voxels and not the rule for leftover faces.
		for (int x = 4; x < 8; ++x)
			EXPECT_EQ(result->at(x, 4), window ? 2 : 1) << x;
	}
}

TEST(WatershedSegmentationAlgorithm, CreateNewLabelsLeavesTheInputAndReplacesEarlierOutput)
{
	auto image = stepImage();
	auto labels = seedSet();
	// A copy of the seeds from before the run, to show later that the input was left alone.
	const auto seeds = frameValues(*labels);
	WatershedSegmentationAlgorithm algorithm(*image, *labels);
	Properties p;
	p.setParam("Create New Labels", true);
	algorithm.configure(&p);
	Properties written;
	// The setting is read back through the algorithm. The flag starts as false, so a parameter
	// that is missing or was not taken over fails the check.
	algorithm.configuration(&written);
	bool value = false;
	EXPECT_TRUE(written.param("Create New Labels", value) && value);

	// The second run must replace the output of the first: if results piled up, the list below
	// would hold two sets.
	algorithm.compute();
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(frameValues(*labels), seeds);
	// Taking the output empties the algorithm, as the last check confirms. The set examined below
	// is only a pointer into this list, which has to outlive it.
	OwningDataList output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 1);
	auto* set = dynamic_cast<SharedImageSet*>(output.get(0));
	ASSERT_TRUE(set);
	EXPECT_EQ(set->modality(), Data::LABEL);
	EXPECT_EQ(frameValues(*set), halves());
	EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(WatershedSegmentationAlgorithm, SeedsThatDoNotFitTheImageFailAndStayUnwritten)
{
	auto image = stepImage();
	// Ten columns against the twelve of the image. This mismatch is reported as Error, whereas a
	// wrong pixel type or an image without finite voxels gives InvalidInput.
	auto labels = seedSet(10, 8);
	const auto seeds = frameValues(*labels);
	WatershedSegmentationAlgorithm algorithm(*image, *labels);
	// The capture has to exist before compute() in order to record what the run logs.
	Log::Capture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_EQ(frameValues(*labels), seeds);
	EXPECT_FALSE(capture.messages().empty());
}

TEST(WatershedSegmentationAlgorithm, ImageWithoutAFiniteVoxelIsRefused)
{
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	for (const bool createNew : {false, true})
		for (const std::vector<float>& pattern : {std::vector<float>{nan}, std::vector<float>{nan, inf, -inf}})
		{
			SCOPED_TRACE(testing::Message() << "create new " << createNew << ", " << pattern.size() << " values");
			auto img = TypedImage<float>::create(Eigen::Vector3i(12, 8, 1));
			// The pattern repeats over the 96 voxels: one value makes all of them NaN, three
			// values give 32 each of NaN, +inf and -inf. Either way there is no finite value from
			// which to span a window.
			for (size_t k = 0; k < img->elementCount(); ++k)
				img->pointer()[k] = pattern[k % pattern.size()];
			SharedImageSet image(std::shared_ptr<MemImage>(std::move(img)));
			auto labels = seedSet();
			const auto seeds = frameValues(*labels);
			WatershedSegmentationAlgorithm algorithm(image, *labels);
			algorithm.setCreateNewLabels(createNew);
			Log::Capture capture;
			algorithm.compute();
			EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput);
			EXPECT_TRUE(capture.contains(kNoFiniteVoxelMessage, Log::Error));
			// The refusal has to come before any writing: the seeds are unchanged in both modes,
			// and no new label set is left behind.
			EXPECT_EQ(frameValues(*labels), seeds);
			EXPECT_TRUE(algorithm.takeOutput().empty());
		}
}

TEST(WatershedSegmentationAlgorithm, OneNonFiniteVoxelLeavesTheFloodAsWithoutIt)
{
	// Without a display window the window spans the image's values: an infinite voxel must not
	// stretch it until both halves quantise alike.
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	// The positions cover a corner and an inner voxel of each half, and none is a seed. Even with
	// strong contrast the voxel must join its own half: at (1, 1) all neighbours lie in the left
	// half, so only label 1 can reach it.
	for (const float hostile : {inf, -inf, nan})
		for (const Eigen::Vector2i& at : {Eigen::Vector2i(0, 0), Eigen::Vector2i(1, 1), Eigen::Vector2i(10, 6),
										 Eigen::Vector2i(11, 0)})
		{
			SCOPED_TRACE(::testing::Message() << hostile << " at " << at.transpose());
			auto image = stepImage();
			// The value is placed after the image is built, so everything else equals the plain
			// step image and halves() remains the expected result.
			static_cast<TypedImage<float>&>(*image->mem(0)).at(at.x(), at.y()) = hostile;
			auto labels = seedSet();
			WatershedSegmentationAlgorithm algorithm(*image, *labels);
			algorithm.compute();
			ASSERT_EQ(algorithm.status(), 0);
			EXPECT_EQ(frameValues(*labels), halves());
		}
}

TEST(WatershedSegmentationAlgorithm, LabelFrameThatIsNotUnsigned8BitIsAnInvalidInput)
{
	// The label frame has the size of the image, so a size mismatch can't be what causes the
	// refusal.
	auto image = stepImage();
	SharedImageSet labels(std::shared_ptr<MemImage>(TypedImage<uint16_t>::zeros(
		ImageDescriptor(PixelType::UShort, 12, 8, 1))));
	WatershedSegmentationAlgorithm algorithm(*image, labels);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput);
}

TEST(WatershedSegmentationAlgorithm, CreateCompatibleWantsTwoMatchingSetsOnly)
{
	auto image = stepImage();
	auto labels = seedSet();
	auto wrongSize = seedSet(10, 8);
	SharedImageSet wide(std::shared_ptr<MemImage>(TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UShort, 12, 8, 1))));
	auto third = seedSet();
	struct Case
	{
		// The list holds plain pointers; the sets declared above own the data and must outlive the
		// cases.
		DataList data;
		bool accepted;
	};
	const Case cases[] = {
		{{image.get(), labels.get()}, true},
		{{image.get()}, false},
		{{image.get(), labels.get(), third.get()}, false},
		{{image.get(), wrongSize.get()}, false},
		{{image.get(), &wide}, false},
	};
	// With a null target the call only answers whether the data fit, and no algorithm is handed
	// back. The size printed on failure helps to tell the cases apart.
	for (const auto& c : cases)
		EXPECT_EQ(WatershedSegmentationAlgorithm::createCompatible(c.data, nullptr), c.accepted) << c.data.size();
	Algorithm* created = nullptr;
	ASSERT_TRUE(WatershedSegmentationAlgorithm::createCompatible({image.get(), labels.get()}, &created));
	// The caller owns the created algorithm. It is wrapped before the type check so that it is
	// freed even if that check fails.
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_TRUE(dynamic_cast<WatershedSegmentationAlgorithm*>(created));
}
