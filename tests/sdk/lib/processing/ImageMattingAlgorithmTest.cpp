// Guided-filter matting on a synthetic soft edge: a label whose border lies a few pixels off the
// image's edge is moved onto the edge (where the intensity crosses half way), in place and through
// a reduced working size; the opacity output rises monotonically across the edge through 0.5 there.
#include "sdk/core/Log.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ImageMattingAlgorithm.h"
#include "tests/support/LabelGridPlacements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;

namespace
{
	/// A vertical soft edge: intensity 100 on the left, 200 on the right, half way at x = edge.
	std::unique_ptr<SharedImageSet> softEdgeImage(int w, int h, double edge, double width)
	{
		auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				image->at(x, y) = float(100.0 + 100.0 / (1.0 + std::exp(-(x - edge) / width)));
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
	}

	/// Label 3 from column `from` on.
	std::unique_ptr<SharedImageSet> offsetLabels(int w, int h, int from)
	{
		auto labels = std::make_shared<TypedImage<std::uint8_t>>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				labels->at(x, y) = x >= from ? 3 : 0;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(labels));
		set->setModality(Data::LABEL);
		return set;
	}

	const TypedImage<std::uint8_t>& mattingLabels(const SharedImageSet& set)
	{
		return static_cast<const TypedImage<std::uint8_t>&>(*set.mem(0));
	}
}

TEST(ImageMattingAlgorithm, LabelBorderMovesOntoTheImageEdge)
{
	struct Case
	{
		int width, height, workingSize, patch, labelFrom;
		double edge;
	};
	// Full size, and a working size of a third of the image.
	for (const Case& c : {Case{48, 24, 0, 11, 28, 23.5}, Case{96, 48, 32, 15, 53, 47.5}})
	{
		SCOPED_TRACE(c.width);
		auto image = softEdgeImage(c.width, c.height, c.edge, 1.5);
		auto labels = offsetLabels(c.width, c.height, c.labelFrom);
		ImageMattingAlgorithm matting(image.get(), labels.get());
		matting.setInPlace(true);
		matting.setParameters(c.workingSize, c.patch, 0.001f, 2);
		matting.compute();
		ASSERT_EQ(matting.status(), Algorithm::Success);
		EXPECT_TRUE(matting.takeOutput().empty());
		const int edgeColumn = int(std::ceil(c.edge));
		for (int y = 0; y < c.height; ++y)
			for (int x = 0; x < c.width; ++x)
				ASSERT_EQ(mattingLabels(*labels).at(x, y), x >= edgeColumn ? 3 : 0) << x << ", " << y;
	}
}

TEST(ImageMattingAlgorithm, OneNonFiniteVoxelAwayFromTheBorderChangesNothing)
{
	// The guide's grey scale spans the finite values: an infinite voxel must not flatten the edge.
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	for (const float hostile : {nan, inf, -inf})
		for (const Eigen::Vector2i& at : {Eigen::Vector2i(3, 3), Eigen::Vector2i(44, 20)})
		{
			SCOPED_TRACE(::testing::Message() << hostile << " at " << at.transpose());
			auto image = softEdgeImage(48, 24, 23.5, 1.5);
			static_cast<TypedImage<float>&>(*image->mem(0)).at(at.x(), at.y()) = hostile;
			auto labels = offsetLabels(48, 24, 28);
			ImageMattingAlgorithm matting(image.get(), labels.get());
			matting.setInPlace(true);
			matting.setParameters(0, 11, 0.001f, 2);
			matting.compute();
			ASSERT_EQ(matting.status(), Algorithm::Success);
			for (int y = 0; y < 24; ++y)
				for (int x = 0; x < 48; ++x)
					ASSERT_EQ(mattingLabels(*labels).at(x, y), x >= 24 ? 3 : 0) << x << ", " << y;
		}
}

TEST(ImageMattingAlgorithm, OpacityRisesAcrossTheEdgeAndTheLabelsStay)
{
	auto image = softEdgeImage(48, 16, 23.5, 2.0);
	auto labels = offsetLabels(48, 16, 26);
	ImageMattingAlgorithm matting(image.get(), labels.get());
	EXPECT_FALSE(matting.inPlace());
	matting.setParameters(0, 11, 0.001f, 2);
	matting.compute();
	ASSERT_EQ(matting.status(), Algorithm::Success);
	OwningDataList out = matting.takeOutput();
	ASSERT_EQ(out.size(), 2);
	// The refined labels first: the border on the edge, as in place.
	auto* refined = dynamic_cast<SharedImageSet*>(out.get(0));
	ASSERT_TRUE(refined);
	EXPECT_EQ(refined->modality(), Data::LABEL);
	EXPECT_EQ(mattingLabels(*refined).at(23, 5), 0);
	EXPECT_EQ(mattingLabels(*refined).at(24, 5), 3);
	auto* alphaSet = dynamic_cast<SharedImageSet*>(out.get(1));
	ASSERT_TRUE(alphaSet);
	EXPECT_EQ(alphaSet->name(), "Alpha");
	const auto& alpha = static_cast<const TypedImage<float>&>(*alphaSet->mem(0));
	for (int y = 0; y < 16; ++y)
	{
		for (int x = 0; x < 12; ++x)
			EXPECT_LT(alpha.at(x, y), 0.05f) << x;
		for (int x = 36; x < 48; ++x)
			EXPECT_GT(alpha.at(x, y), 0.95f) << x;
		// Monotone up to the matte's 8-bit steps.
		for (int x = 1; x < 48; ++x)
			EXPECT_GE(alpha.at(x, y), alpha.at(x - 1, y) - 0.01f) << x;
		// The half-way crossing lies within 0.75 pixels of the image's edge at 23.5 (the label's
		// border was at 25.5).
		int x = 0;
		while (x + 1 < 48 && alpha.at(x + 1, y) < 0.5f)
			++x;
		const double crossing = x + (0.5 - alpha.at(x, y)) / (alpha.at(x + 1, y) - alpha.at(x, y));
		EXPECT_NEAR(crossing, 23.5, 0.75) << y;
	}
	// Not in place: the label map is untouched.
	EXPECT_EQ(mattingLabels(*labels).at(25, 3), 0);
	EXPECT_EQ(mattingLabels(*labels).at(26, 3), 3);
}

TEST(ImageMattingAlgorithm, InputsThatDoNotFitAreRefused)
{
	auto image = softEdgeImage(16, 16, 8.0, 1.0);
	auto labels = offsetLabels(12, 16, 4);
	DataList both{image.get(), labels.get()};
	Algorithm* created = nullptr;
	ASSERT_TRUE(ImageMattingAlgorithm::createCompatible(both, &created));
	std::unique_ptr<Algorithm> algorithm(created);
	Log::Capture capture(Log::Error);
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::InvalidInput);
	EXPECT_TRUE(capture.contains(
		"The label frame 0 does not lie on the grid of image frame 0: it has 12 x 16 x 1 voxels, the image 16 x 16 x 1"));
	// Two grey-value images, or an image alone, are not matting input.
	auto other = softEdgeImage(16, 16, 8.0, 1.0);
	EXPECT_FALSE(ImageMattingAlgorithm::createCompatible(DataList{image.get(), other.get()}, nullptr));
	EXPECT_FALSE(ImageMattingAlgorithm::createCompatible(DataList{image.get()}, nullptr));
}

// The labels are taken voxel for voxel: a label frame off the image's grid (moved, flipped, turned
// or of another spacing) is refused, saying what differs, and left as it was; one within the grid's
// tolerance is matted as one on it.
TEST(ImageMattingAlgorithm, ALabelMapOffTheImagesGridIsRefused)
{
	for (const TestSupport::LabelGridPlacement& placement : TestSupport::labelGridPlacements())
	{
		SCOPED_TRACE(placement.name);
		auto image = softEdgeImage(48, 24, 23.5, 1.5);
		auto labels = offsetLabels(48, 24, 28);
		labels->get(0)->setMatrix(placement.matrix);
		labels->get(0)->setSpacing(Eigen::Vector3d::Constant(placement.spacing), true);
		ImageMattingAlgorithm matting(image.get(), labels.get());
		matting.setInPlace(true);
		matting.setParameters(0, 11, 0.001f, 2);
		Log::Capture capture(Log::Error);
		matting.compute();
		const bool onGrid = placement.refusal == nullptr;
		EXPECT_EQ(matting.status(), onGrid ? Algorithm::Success : Algorithm::InvalidInput);
		if (!onGrid)
		{
			EXPECT_TRUE(capture.contains("The label frame 0 does not lie on the grid of image frame 0"));
			EXPECT_TRUE(capture.contains(placement.refusal));
		}
		// Matted onto the edge at 23.5 on the grid; the border stays at 28 otherwise.
		const int border = onGrid ? 24 : 28;
		for (int x = 0; x < 48; ++x)
			EXPECT_EQ(mattingLabels(*labels).at(x, 12), x >= border ? 3 : 0) << x;
	}
}

// A label map that gives no trimap, or an image with no finite voxel, is refused with a message
// naming what is missing, and the label map is left as it was (in place).
TEST(ImageMattingAlgorithm, InputsWithoutATrimapOrFiniteVoxelsAreRefused)
{
	struct Case
	{
		const char* what;
		int labelFrom;	  // label 3 from this column on (16: none, 0: every voxel)
		bool nanImage;
		const char* message;
	};
	const Case cases[] = {
		{"empty label map", 16, false, "The label map has no foreground (no labelled voxel), so no trimap can be made"},
		{"every voxel labelled", 0, false, "The label map has no background (every voxel has label 3), so no trimap can be made"},
		{"image of NaN", 8, true, "The image cannot be matted: the image has no finite voxel (every value is NaN or infinite)"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		auto image = softEdgeImage(16, 16, 8.0, 1.0);
		if (c.nanImage)
			image->mem(0)->fill(std::nan(""));
		auto labels = offsetLabels(16, 16, c.labelFrom);
		ImageMattingAlgorithm matting(image.get(), labels.get());
		matting.setInPlace(true);
		Log::Capture capture(Log::Error);
		matting.compute();
		EXPECT_EQ(matting.status(), Algorithm::InvalidInput);
		EXPECT_TRUE(capture.contains(c.message));
		for (int x = 0; x < 16; ++x)
			EXPECT_EQ(mattingLabels(*labels).at(x, 5), x >= c.labelFrom ? 3 : 0) << x;
		EXPECT_EQ(matting.takeOutput().size(), 0);
	}
}
