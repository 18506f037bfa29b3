// Ids, menu paths, table positions and panels of the spline label painter, the label-map outline
// display and the GPU segmentation reductions.
#include "tests/support/QtTestApplication.h"

#include "interactive/LabelMapIsolineRenderer.h"
#include "interactive/LabelMapIsolineRendererController.h"
#include "interactive/SplineLabelPainterAlgorithm.h"
#include "interactive/SplineLabelPainterAlgorithmController.h"
#include "labelmap/SegmentationReductionsAlgorithm.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// The returned set owns its image, while the tests hand the algorithms only a raw pointer or a
	// reference to it. The caller therefore declares the set before the algorithms, so that it is
	// destroyed after them.
	std::unique_ptr<SharedImageSet> paintingLabelSet()
	{
		auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1)));
		set->setModality(Data::LABEL);
		return set;
	}

	// Row index of `id`, found by subtracting the start of the table from the descriptor's
	// address. This works only while `algorithmDescriptor` returns a pointer into the same
	// contiguous array that `algorithmDescriptors` exposes; a pointer to a copy would make the
	// difference meaningless. An unknown id gives -1, which is below every real row.
	int tablePosition(const SegAlgorithmFactory& factory, const std::string& id)
	{
		const auto* d = factory.algorithmDescriptor(id);
		return d ? int(d - factory.algorithmDescriptors().data()) : -1;
	}
}

TEST(PaintingRegistration, RowsInTableOrder)
{
	// The outline display makes its GPU objects when it is created.
	ASSERT_TRUE(GL::Context::makeCurrent());
	SegAlgorithmFactory factory;
	const auto* spline = factory.algorithmDescriptor("Seg.SplineLabelPainter");
	const auto* isolines = factory.algorithmDescriptor("Seg.LabelMapIsolineRenderer");
	// Both pointers are dereferenced below, so a missing row has to end the test here.
	ASSERT_TRUE(spline);
	ASSERT_TRUE(isolines);
	EXPECT_EQ(spline->menuPath, "Segmentation;Spline-based Label Painter");
	EXPECT_EQ(isolines->menuPath, "Visualization;Show Label Map as Isolines");
	EXPECT_TRUE(spline->attributes.isEmpty());
	EXPECT_TRUE(isolines->attributes.isEmpty());
	// Row 11 comes after the graph-based segmentation (4) and before the point cloud (12); row 21
	// after the watershed segmentation (20).
	EXPECT_LT(tablePosition(factory, "Seg.GraphBasedSegmentation"), tablePosition(factory, "Seg.SplineLabelPainter"));
	EXPECT_LT(tablePosition(factory, "Seg.SplineLabelPainter"), tablePosition(factory, "Seg.LabelToFrameBasedPointCloud"));
	EXPECT_LT(tablePosition(factory, "Seg.WatershedSegmentation"), tablePosition(factory, "Seg.LabelMapIsolineRenderer"));
	// The reductions are a public class only.
	EXPECT_EQ(tablePosition(factory, "Seg.SegmentationReductions"), -1);

	auto labels = paintingLabelSet();
	// The cast yields null both when the factory makes nothing and when it makes another type, so
	// one check covers both.
	auto created = factory.instantiateAlgorithm("Seg.LabelMapIsolineRenderer", {labels.get()});
	EXPECT_TRUE(dynamic_cast<LabelMapIsolineRenderer*>(created.get()));
	auto painter = factory.instantiateAlgorithm("Seg.SplineLabelPainter", {labels.get()});
	EXPECT_TRUE(dynamic_cast<SplineLabelPainterAlgorithm*>(painter.get()));
}

TEST(PaintingRegistration, PanelsFollowTheMappingTable)
{
	// Qt allows widgets only once an application object exists, so this comes before the factory
	// makes any panel.
	TestSupport::qtApplication();
	ASSERT_TRUE(GL::Context::makeCurrent());
	SegAlgorithmControllerFactory factory;
	auto labels = paintingLabelSet();
	SplineLabelPainterAlgorithm spline(labels.get());
	// The panel is declared after its algorithm and so is destroyed first, while the algorithm it
	// was made for still exists.
	std::unique_ptr<AlgorithmController> splinePanel(factory.create(&spline));
	auto* splineController = dynamic_cast<SplineLabelPainterAlgorithmController*>(splinePanel.get());
	ASSERT_TRUE(splineController);
	EXPECT_TRUE(splineController->title().isEmpty());
	EXPECT_FALSE(splineController->showsProgress());
	EXPECT_FALSE(splineController->closesAfterCompute());

	LabelMapIsolineRenderer isolines(*labels);
	std::unique_ptr<AlgorithmController> isolinePanel(factory.create(&isolines));
	EXPECT_TRUE(dynamic_cast<LabelMapIsolineRendererController*>(isolinePanel.get()));

	// The reductions have no row in the algorithm table, yet the controller factory still has to
	// give them a panel: the generic one, which neither shows progress nor closes after computing.
	SegmentationReductionsAlgorithm reductions(labels.get());
	std::unique_ptr<AlgorithmController> reductionsPanel(factory.create(&reductions));
	auto* generic = dynamic_cast<DefaultAlgorithmController*>(reductionsPanel.get());
	ASSERT_TRUE(generic);
	EXPECT_FALSE(generic->showsProgress());
	EXPECT_FALSE(generic->closesAfterCompute());
}
