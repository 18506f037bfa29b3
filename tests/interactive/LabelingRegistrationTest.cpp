// Ids, table positions and panels of manual labeling and of the platform's image matting.
#include "tests/support/QtTestApplication.h"

#include "interactive/LabelingAlgorithm.h"
#include "interactive/LabelingController.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/algorithm/DefaultAlgorithmController.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/ImageMattingAlgorithm.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Gives the row of `id` in the factory's descriptor table, or -1 for an unknown id.
	int labelingTablePosition(const SegAlgorithmFactory& factory, const std::string& id)
	{
		const auto* d = factory.algorithmDescriptor(id);
		// The pointer difference is a row index only because the lookup points into the same
		// contiguous table that `algorithmDescriptors()` exposes; a descriptor copied elsewhere
		// would make it meaningless.
		return d ? int(d - factory.algorithmDescriptors().data()) : -1;
	}
}

TEST(LabelingRegistration, ImageMattingRowSitsBetweenClusteringAndTheSplinePainter)
{
	SegAlgorithmFactory factory;
	const auto* matting = factory.algorithmDescriptor("Seg.ImageMatting");
	ASSERT_TRUE(matting);
	EXPECT_EQ(matting->menuPath, "Segmentation;Image Matting");
	// Requires direct adjacency: with clustering at row 7, matting must be at row 8.
	EXPECT_EQ(labelingTablePosition(factory, "Seg.ImageMatting"),
			  labelingTablePosition(factory, "Seg.IntensityClustering") + 1);
	// Only the order counts here, so other rows may lie between. A missing painter would give -1
	// and fail, since matting's row is at least 0.
	EXPECT_LT(labelingTablePosition(factory, "Seg.ImageMatting"), labelingTablePosition(factory, "Seg.SplineLabelPainter"));
}

TEST(LabelingRegistration, PanelsOfLabelingAndMatting)
{
	TestSupport::qtApplication();
	ASSERT_TRUE(GL::Context::makeCurrent());
	SegAlgorithmControllerFactory factory;
	auto image = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 4, 4, 1)));
	auto labels = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1)));
	labels->setModality(Data::LABEL);

	LabelingAlgorithm labeling(*image);
	// Declared after the algorithm it was created for, so the panel is destroyed first.
	std::unique_ptr<AlgorithmController> labelingPanel(factory.create(&labeling));
	EXPECT_TRUE(dynamic_cast<LabelingController*>(labelingPanel.get()));

	ImageMattingAlgorithm matting(image.get(), labels.get());
	std::unique_ptr<AlgorithmController> mattingPanel(factory.create(&matting));
	auto* generic = dynamic_cast<DefaultAlgorithmController*>(mattingPanel.get());
	// The cast yields null for any other panel type, so stop before `generic` is dereferenced.
	ASSERT_TRUE(generic);
	EXPECT_FALSE(generic->showsProgress());
	EXPECT_FALSE(generic->closesAfterCompute());
}
