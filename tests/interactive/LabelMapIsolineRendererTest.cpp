// Label-map outline display: which selections it takes, colours from the label configuration,
// its panel in a display, and the outline of the sample brain label map in a slice picture.
#include "PaintTestSupport.h"
#include "tests/support/QtTestApplication.h"

#include "interactive/GlIsolineRenderer.h"
#include "interactive/LabelMapIsolineRenderer.h"
#include "interactive/LabelMapIsolineRendererController.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/gui/IntAdjusterWidget.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <QSlider>
#include <QSpinBox>

#include <filesystem>

using namespace Quorvane;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;

namespace
{
	using LabelMapIsolines = Testing::PaintTest;

	// Label 2 on columns 8 to 23 and rows 6 to 19, the upper bounds being exclusive. The slice
	// index is ignored.
	std::uint8_t squareLabel2(int x, int y, int)
	{
		return x >= 8 && x < 24 && y >= 6 && y < 20 ? 2 : 0;
	}
}

TEST_F(LabelMapIsolines, OfferedForOneUnsignedByteLabelFrameOnly)
{
	// A null second argument only asks whether the selection fits; passing a pointer, as at the
	// end of the test, also has the algorithm created.
	auto good = makeLabels({8, 8, 1}, Eigen::Vector3d::Ones());
	EXPECT_TRUE(LabelMapIsolineRenderer::createCompatible(DataList{good.get()}, nullptr));
	auto twoFrames = makeLabels({8, 8, 1}, Eigen::Vector3d::Ones());
	// The temporary set dies at the end of the statement; the shared pointer it hands out keeps
	// the frame alive.
	twoFrames->add(makeLabels({8, 8, 1}, Eigen::Vector3d::Ones())->getShared(0));
	// Each rejected set breaks a single condition: the frame count, the modality or the pixel
	// type.
	auto notLabel = makeSet<std::uint8_t>({8, 8, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 0; }, Data::NONE);
	auto wide = makeSet<std::uint16_t>({8, 8, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 0; }, Data::LABEL);
	for (SharedImageSet* set : {twoFrames.get(), notLabel.get(), wide.get()})
		EXPECT_FALSE(LabelMapIsolineRenderer::createCompatible(DataList{set}, nullptr));
	EXPECT_FALSE(LabelMapIsolineRenderer::createCompatible(DataList{good.get(), good.get()}, nullptr));
	Algorithm* algorithm = nullptr;
	ASSERT_TRUE(LabelMapIsolineRenderer::createCompatible(DataList{good.get()}, &algorithm));
	// The caller owns the algorithm it receives, so it is wrapped before the checks can leave the
	// test.
	std::unique_ptr<Algorithm> owned(algorithm);
	EXPECT_NE(dynamic_cast<LabelMapIsolineRenderer*>(algorithm), nullptr);
}

TEST_F(LabelMapIsolines, OutlineColoursFollowTheLabelConfiguration)
{
	auto labels = makeLabels({32, 26, 1}, Eigen::Vector3d::Ones(), squareLabel2);
	auto& component = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labels);
	// Set before the renderer exists, so the first check covers colours picked up from an existing
	// configuration and the later ones cover updates.
	component.setLabelColor(2, Eigen::Vector4d(1.0, 0.5, 0.0, 1.0));
	LabelMapIsolineRenderer algorithm(*labels);
	algorithm.compute();
	const GlIsolineRenderer& renderer = *algorithm.renderer();
	EXPECT_EQ(renderer.labelMap(), labels->get());
	std::vector<Eigen::Vector4f> colors = renderer.colors();
	// The table is indexed by label value, so it needs 256 entries with the background at 0.
	ASSERT_EQ(colors.size(), 256u);
	EXPECT_EQ(colors[0], Eigen::Vector4f::Zero());
	EXPECT_EQ(colors[2], Eigen::Vector4f(1.0f, 0.5f, 0.0f, 1.0f));
	// A later change reaches the outline through the configuration's change signal.
	component.setLabelColor(2, Eigen::Vector4d(0.0, 0.0, 1.0, 1.0));
	// Even an opaque white configured for label 0 must not show: the background entry stays
	// transparent.
	component.setLabelColor(0, Eigen::Vector4d(1.0, 1.0, 1.0, 1.0));
	colors = renderer.colors();
	EXPECT_EQ(colors[2], Eigen::Vector4f(0.0f, 0.0f, 1.0f, 1.0f));
	EXPECT_EQ(colors[0], Eigen::Vector4f::Zero());
}

TEST_F(LabelMapIsolines, PanelPlacesTheOutlineAndSetsItsThickness)
{
	// Qt widgets can only be created once an application object exists.
	TestSupport::qtApplication();
	auto labels = makeLabels({32, 32, 1}, Eigen::Vector3d::Ones(), squareLabel2);
	// Half transparent: the outline over the view's own label fill is brighter than the fill alone.
	LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labels).setLabelColor(
		2, Eigen::Vector4d(1.0, 0.0, 0.0, 0.5));
	GlMainWindow window(1, 3, 1, 32);
	window.displayWidget().setVisibleData(DataList{labels.get()});
	auto algorithm = std::make_unique<LabelMapIsolineRenderer>(*labels);
	// The algorithm owns the renderer. It is declared outside the block, so the pointer stays
	// valid after the panel is gone and can be looked up in the views.
	GlIsolineRenderer* renderer = algorithm->renderer();
	{
		LabelMapIsolineRendererController panel(algorithm.get());
		// The window has to be known before init, which builds the controls and places the
		// outline; the last lines show that init without a window builds nothing.
		panel.setMainWindow(&window);
		panel.init();
		GlView& view2D = *window.displayWidget().view2D(0)->view();
		EXPECT_TRUE(view2D.hasObject(renderer));
		ASSERT_TRUE(panel.thicknessControl());
		EXPECT_EQ(panel.thicknessControl()->value(), 2);
		EXPECT_EQ(panel.thicknessControl()->spinBox()->minimum(), 1);
		EXPECT_EQ(panel.thicknessControl()->spinBox()->maximum(), 6);
		EXPECT_EQ(panel.thicknessControl()->spinBox()->suffix(), "px");
		panel.thicknessControl()->slider()->setValue(5);
		EXPECT_EQ(renderer->thicknessPx(), 5.0);
		// Five pixels deep into the squareLabel2 from its left edge, the outline now reaches.
		const QImage picture = view2D.renderImage();
		// The square starts at column 8, so five pixels cover columns 8 to 12, while column 16
		// shows the fill alone. Blended over black, half red gives about 128, and a second half
		// red on top about 191; the gap of some 64 clears the margin of 40.
		EXPECT_GT(picture.pixelColor(12, 12).red(), picture.pixelColor(16, 12).red() + 40);
		EXPECT_GT(picture.pixelColor(16, 12).red(), 100);
	}
	// Closing the panel takes the outline out of every view.
	for (GUI::View* view : window.displayWidget().views())
		EXPECT_FALSE(view->view()->hasObject(renderer));

	// Without a display nothing is built.
	LabelMapIsolineRendererController bare(algorithm.get());
	// No main window was set on this panel, although the algorithm is the same one.
	bare.init();
	EXPECT_EQ(bare.thicknessControl(), nullptr);
}

TEST_F(LabelMapIsolines, OutlineOfTheSampleBrainLabelMapInASlicePicture)
{
	const std::filesystem::path data = "/usr/share/doc/insighttoolkit5-examples/examples/Data";
	auto imageRead = ImageFileIO::read(data / "KmeansTest_T1UCharRaw.nii.gz");
	auto labelsRead = ImageFileIO::read(data / "KmeansTest_T1KmeansPrelimSegmentation.nii.gz");
	// The files come from an installed examples package; if one cannot be read, the test stops
	// here with the reader's message, before the values are moved out.
	ASSERT_TRUE(imageRead) << imageRead.error();
	ASSERT_TRUE(labelsRead) << labelsRead.error();
	std::unique_ptr<SharedImageSet> image = std::move(imageRead.value());
	std::unique_ptr<SharedImageSet> labels = std::move(labelsRead.value());
	labels->setModality(Data::LABEL);
	// Outlines take the configured colours; unconfigured labels would be transparent.
	auto& configuration = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labels);
	EXPECT_GT(configuration.detectLabels(*labels), 1);
	ASSERT_EQ(labels->get()->descriptor().pixelType, PixelType::UByte);
	const ImageDescriptor d = image->get()->descriptor();
	// Equal dimensions let one voxel index address both the image and the labels.
	ASSERT_EQ(labels->get()->descriptor().dimensions(), d.dimensions());
	// With square pixels and a view of the image's own size, one view pixel shows one voxel, which
	// the comparison at the end relies on.
	ASSERT_DOUBLE_EQ(d.spacing.x(), d.spacing.y());
	// Width 255 around 127.5 spans 0 to 255, the full range of the byte image.
	LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(255.0, 127.5);

	GlSliceView view(d.width, d.height);
	view.setImageData(image.get(), 2);
	const int z = view.slice().currentSlice();
	// Rendered before the outline is added, as the baseline: a pixel that differs from it later
	// was drawn by the outline.
	const QImage plain = view.renderImage();
	LabelMapIsolineRenderer algorithm(*labels);
	view.addObject(algorithm.renderer());
	const QImage outlined = view.renderImage();
	const std::filesystem::path outDir = std::filesystem::path(QUORVANE_FIXTURE_DIR).parent_path() / "test-output";
	std::filesystem::create_directories(outDir);
	EXPECT_TRUE(outlined.save(QString::fromStdString((outDir / "brain-label-isolines-axial.png").string())));

	const auto& map = Testing::labelsOf(*labels);
	// Positions outside the picture count as label 0, so a labelled voxel on the image edge has a
	// border there.
	const auto labelAt = [&](int x, int y) { return x < 0 || y < 0 || x >= d.width || y >= d.height ? 0 : int(map.at(x, y, z)); };
	int drawn = 0;
	for (int y = 0; y < d.height; ++y)
		for (int x = 0; x < d.width; ++x)
		{
			if (outlined.pixelColor(x, y) == plain.pixelColor(x, y))
				continue;
			// An outline pixel that happens to match the image colour is not counted, so this is a
			// lower bound.
			++drawn;
			// Only inside labelled regions, within two pixels of another label.
			ASSERT_NE(labelAt(x, y), 0) << x << ", " << y;
			bool border = false;
			// The 5 by 5 square matches the default thickness of 2 pixels, which this test leaves
			// unchanged.
			for (int dy = -2; dy <= 2; ++dy)
				for (int dx = -2; dx <= 2; ++dx)
					border |= labelAt(x + dx, y + dy) != labelAt(x, y);
			ASSERT_TRUE(border) << x << ", " << y;
		}
	// Without this the loop would also pass if no outline had been drawn.
	EXPECT_GT(drawn, 500);
}
