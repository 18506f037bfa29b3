// Ids, menu paths, table positions and the shared panel of the two interactive segmentations.
#include "tests/interactive/TwoBlobs.h"
#include "tests/support/QtTestApplication.h"

#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/gl/Context.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Row of `id` in the factory's descriptor table, or -1 for an unknown id. The row is a pointer
	// difference, so the descriptor found must be an element of that same contiguous table.
	int interactiveRow(const SegAlgorithmFactory& factory, const std::string& id)
	{
		const auto* d = factory.algorithmDescriptor(id);
		return d ? int(d - factory.algorithmDescriptors().data()) : -1;
	}
}

TEST(InteractiveSegmentationRegistration, RowsAndSharedPanel)
{
	// Fatal, so no panel is built without a current GL context.
	ASSERT_TRUE(GL::Context::makeCurrent());
	TestSupport::qtApplication();
	SegAlgorithmFactory factory;
	const auto* walker = factory.algorithmDescriptor("Seg.InteractiveSegmentation");
	const auto* watershed = factory.algorithmDescriptor("Seg.InteractiveSegmentationWatershed");
	// Fatal because both pointers are dereferenced below.
	ASSERT_TRUE(walker && watershed);
	EXPECT_EQ(walker->menuPath, "Segmentation;Interactive Segmentation");
	EXPECT_EQ(watershed->menuPath, "Segmentation;Interactive Watershed Segmentation");
	// Rows 14 and 15: after the mesh extraction (13), before the labeling (16).
	EXPECT_LT(interactiveRow(factory, "Seg.LabelToMesh"), interactiveRow(factory, "Seg.InteractiveSegmentation"));
	// Strict adjacency: with the walker in row 14, the watershed must be in row 15.
	EXPECT_EQ(interactiveRow(factory, "Seg.InteractiveSegmentation") + 1,
			  interactiveRow(factory, "Seg.InteractiveSegmentationWatershed"));
	// An unregistered labeling would give -1 and fail here too.
	EXPECT_LT(interactiveRow(factory, "Seg.InteractiveSegmentationWatershed"), interactiveRow(factory, "Seg.Labeling"));

	// Declared before the algorithms, which receive raw pointers into it, so it is destroyed after
	// them.
	TwoBlobs::Volume v = TwoBlobs::make(16, 16, 1);
	SegAlgorithmControllerFactory panels;
	for (const char* id : {"Seg.InteractiveSegmentation", "Seg.InteractiveSegmentationWatershed"})
	{
		std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm(id, {v.image.get(), v.labels.get()});
		ASSERT_TRUE(algorithm) << id;
		// Declared after its algorithm, so the panel is destroyed first.
		std::unique_ptr<AlgorithmController> panel(panels.create(algorithm.get()));
		EXPECT_TRUE(dynamic_cast<InteractiveSegmentationController*>(panel.get())) << id;
	}
	// Image alone this time, without a label map.
	auto watershedAlgorithm = factory.instantiateAlgorithm("Seg.InteractiveSegmentationWatershed", {v.image.get()});
	// A null algorithm also fails this cast.
	EXPECT_TRUE(dynamic_cast<InteractiveSegmentationWatershedAlgorithm*>(watershedAlgorithm.get()));
}
