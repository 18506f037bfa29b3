// The interactive segmentation panel driven like a user drives it: strokes painted through the
// panel's brush in a real 2D view on the headless context, buttons clicked, and the label map
// that comes out compared with the known blobs.
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"
#include "interactive/LabelingManipulator.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/View.h"
#include "sdk/lib/gui/Dialogs.h"
#include "tests/interactive/InteractivePanelScene.h"
#include "tests/support/QtTestApplication.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using namespace Quorvane;

namespace
{
	using InteractivePanel = Testing::PaintTest;

	// The panel on the 64 × 48 disks, painted through its brush in the 2D view.
	struct PanelScene : Testing::InteractivePanelScene
	{
		explicit PanelScene(bool watershed = false)
			: InteractivePanelScene(64, 48, 1, watershed)
		{
		}
	};
}

TEST_F(InteractivePanel, PaintComputeAcceptContinueAndExport)
{
	PanelScene scene;
	auto& ui = scene.ui();
	ASSERT_TRUE(scene.panel->labelSet());
	EXPECT_EQ(scene.panel->labelSet()->modality(), Data::LABEL);
	EXPECT_EQ(ui.labelSurfaceName->text(), "Area");
	EXPECT_EQ(ui.horizontalSliderResolution->value(), 80);
	ui.spinBoxSize->setValue(4);
	ui.groupBoxShowStatistics->setChecked(true);

	// First object: ball A as label 1 against 2.
	scene.paintObject(scene.volume.centreA, scene.volume.centreB);
	ASSERT_TRUE(scene.panel->brush());
	EXPECT_EQ(scene.panel->drawingMode(), 2);
	EXPECT_GT(scene.count(1), 10u);
	EXPECT_GT(scene.count(2), 50u);
	scene.click(ui.pushButtonRunSeg);
	EXPECT_EQ(scene.panel->drawingMode(), -1);
	EXPECT_EQ(scene.algorithm->status(), Algorithm::Success);
	EXPECT_GT(scene.count(255), 40u);
	EXPECT_FALSE(ui.pushButtonAccept->isHidden());
	EXPECT_FALSE(ui.pushButtonAcceptContinue->isHidden());
	EXPECT_TRUE(ui.labelSurface->text().endsWith("mm²")) << ui.labelSurface->text().toStdString();
	EXPECT_TRUE(ui.labelIntensities->text().startsWith("Mean: ")) << ui.labelIntensities->text().toStdString();

	// Accept && Segment New Object: the background goes, the object stays, L becomes 2.
	scene.click(ui.pushButtonAcceptContinue);
	EXPECT_TRUE(scene.dialogs->questions.isEmpty());
	EXPECT_EQ(scene.count(255), 0u);
	EXPECT_EQ(scene.count(2), 0u);
	EXPECT_EQ(scene.algorithm->currentObjectLabel(0), 2);
	EXPECT_GE(TwoBlobs::dice(scene.volume, scene.labels(), 1, 1), 0.95);

	// Second object: ball B as label 2 against 3, then Accept.
	scene.paintObject(scene.volume.centreB, scene.volume.centreA);
	scene.click(ui.pushButtonRunSeg);
	EXPECT_GT(scene.count(255), 40u);
	scene.click(ui.pushButtonAccept);
	EXPECT_TRUE(ui.pushButtonAccept->isHidden());

	// Export as a new label map of modality LABEL without tentative marks.
	scene.click(ui.pushButtonExportLabelMap);
	const DataList all = scene.window->dataModel().getAll();
	ASSERT_EQ(all.size(), 1);
	auto* exported = dynamic_cast<SharedImageSet*>(all.get(0));
	ASSERT_TRUE(exported);
	EXPECT_EQ(exported->name(), "Labels");
	EXPECT_EQ(exported->modality(), Data::LABEL);
	const auto& result = static_cast<const TypedImage<uint8_t>&>(*exported->mem(0));
	EXPECT_GE(TwoBlobs::dice(scene.volume, result, 1, 1), 0.95);
	EXPECT_GE(TwoBlobs::dice(scene.volume, result, 2, 2), 0.95);
	EXPECT_EQ(std::count(result.pointer(), result.pointer() + result.elementCount(), uint8_t(255)), 0);
}

TEST_F(InteractivePanel, ContinueWithoutAnAcceptedResultKeepsSeedsAndLabel)
{
	PanelScene scene;
	auto& ui = scene.ui();
	ui.spinBoxSize->setValue(4);
	scene.paintObject(scene.volume.centreA, scene.volume.centreB);
	// Only object seeds: Run refuses, nothing to accept.
	scene.click(ui.pushButtonDrawIn);
	scene.click(ui.pushButtonDrawIn);
	const size_t background = scene.count(2);
	scene.panel->onAcceptSegAndContinue();
	EXPECT_EQ(scene.count(2), background);
	EXPECT_EQ(scene.algorithm->currentObjectLabel(0), 1);

	// Run, paint once more and answer No to "run again": accepted as it stands, L moves on.
	scene.click(ui.pushButtonRunSeg);
	scene.click(ui.pushButtonDrawOut);
	scene.stroke({{2, 2}, {6, 2}});
	scene.dialogs->answer = Dialogs::No;
	scene.click(ui.pushButtonAcceptContinue);
	EXPECT_EQ(scene.dialogs->questions.size(), 1);
	EXPECT_EQ(scene.algorithm->currentObjectLabel(0), 2);

	// The object label stops where its background would reach the reserved values.
	scene.algorithm->setCurrentObjectLabel(252, 0);
	scene.dialogs->answer = Dialogs::No;
	scene.panel->onAcceptSegAndContinue();
	EXPECT_EQ(scene.algorithm->currentObjectLabel(0), 252);
}

TEST_F(InteractivePanel, SettingsMemoryEstimateAndWatershedVariant)
{
	PanelScene scene;
	auto& ui = scene.ui();
	Properties stored;
	scene.panel->configuration(&stored);
	int level = 0, adaptiveness = 0;
	ASSERT_TRUE(stored.param("pyramidMinLevel", level));
	ASSERT_TRUE(stored.param("adaptiveness", adaptiveness));
	EXPECT_EQ(level, 2);
	EXPECT_EQ(adaptiveness, 75);
	EXPECT_DOUBLE_EQ(scene.algorithm->settings.adaptiveness, 75.0);

	Properties settings;
	settings.setParam("pyramidMinLevel", 1);
	settings.setParam("adaptiveness", 30);
	settings.setParam("predictionModel", std::string("model.cfg"));
	scene.panel->configure(&settings);
	EXPECT_EQ(ui.sliderResolution->value(), 4);
	EXPECT_DOUBLE_EQ(scene.algorithm->settings.adaptiveness, 30.0);
	EXPECT_EQ(scene.panel->findChild<QTabBar*>()->currentIndex(), 2);
	// No seeds yet: no estimate.
	EXPECT_EQ(ui.labelComputationSize->text(), "N/A");
	EXPECT_EQ(ui.labelResolution->text(), QString::number(((80 - 1) / 2.5 + 1.0), 'f', 2) + " mm");
	EXPECT_FALSE(ui.SegmentationParametersWidget->isHidden());

	PanelScene watershed(true);
	EXPECT_TRUE(watershed.ui().SegmentationParametersWidget->isHidden());
}

// Every way a Run can end without a result, in both panels, after a Run that produced one where
// the case allows: no Accept button is offered and the panel shows the failure's message.
TEST_F(InteractivePanel, ARunWithoutAResultOffersNoAcceptAndSaysWhy)
{
	using Scene = Testing::InteractivePanelScene;
	struct Row
	{
		const char* name;
		int depth;
		bool watershed;
		/// Brings the panel to the Run that fails; true when a Run before it produced a result.
		std::function<bool(Scene&)> prepare;
		const char* message;
	};
	// Seeds and a first Run that produces a result.
	const auto runOnce = [](Scene& scene)
	{
		scene.paintObject(scene.volume.centreA, scene.volume.centreB);
		scene.click(scene.ui().pushButtonRunSeg);
		return scene.algorithm->status() == Algorithm::Success;
	};
	// Another tool writes `label` into the 3 x 3 square at the frame's corner.
	const auto writeCorner = [](Scene& scene, uint8_t label)
	{
		TypedImage<uint8_t>& labels = scene.volume.labelFrame();
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 3; ++x)
				labels.at(x, y, 0) = label;
		scene.volume.labels->get(0)->setDirtyMem();
	};
	const Row rows[] = {
		{"every voxel labelled by a plain accept", 1, false,
		 [&](Scene& scene)
		 {
			 const bool shown = runOnce(scene);
			 scene.click(scene.ui().pushButtonAccept);
			 return shown;
		 },
		 "No unlabeled pixels"},
		{"object seeds alone: another tool erased the background seeds and the result", 1, false,
		 [&](Scene& scene)
		 {
			 const bool shown = runOnce(scene);
			 TypedImage<uint8_t>& labels = scene.volume.labelFrame();
			 std::replace_if(labels.pointer(), labels.pointer() + labels.elementCount(),
							 [](uint8_t v) { return v != 1; }, uint8_t(0));
			 scene.volume.labels->get(0)->setDirtyMem();
			 return shown;
		 },
		 "You must define both inside and outside labels before refining the segmentation."},
		{"another tool's object 252 leaves no object label", 1, true,
		 [&](Scene& scene)
		 {
			 const bool shown = runOnce(scene);
			 writeCorner(scene, 252);
			 return shown;
		 },
		 "Frame 0 of the label map holds label 252: no object label above its objects is left, so no object is "
		 "segmented in it"},
		{"the host puts a label frame of twice the spacing in place", 1, false,
		 [&](Scene& scene)
		 {
			 const bool shown = runOnce(scene);
			 SharedImageSet& labels = *scene.volume.labels;
			 auto moved = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(labels.mem(0)->clone()));
			 moved->setMatrix(labels.get(0)->matrix());
			 moved->setSpacing(2.0 * labels.get(0)->descriptor().spacing, true);
			 labels.replace(0, moved);
			 return shown;
		 },
		 "Frame 0 of the label map is not a label frame on the image's grid (its voxel spacing is "},
		{"the watershed on a volume of two slices", 2, true,
		 [](Scene& scene)
		 {
			 TwoBlobs::paintSeeds(scene.volume, 1);
			 scene.volume.labels->get(0)->setDirtyMem();
			 scene.open(true);
			 return false;
		 },
		 "The image frame (64x48x2) is too thin for the watershed: it needs 3 voxels along x and y and 1 or at "
		 "least 3 slices"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		Scene scene(64, 48, row.depth, row.watershed, 1, true);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		scene.ui().spinBoxSize->setValue(4);
		const bool shown = row.prepare(scene);
		// The panel the Run goes to: a row may have opened another one.
		auto& ui = scene.ui();
		auto* status = scene.panel->findChild<QLabel*>("labelRunStatus");
		ASSERT_TRUE(status);
		if (shown)
		{
			EXPECT_TRUE(status->isHidden()) << "a message beside a result";
		}
		scene.click(ui.pushButtonRunSeg);
		EXPECT_TRUE(ui.pushButtonAccept->isHidden()) << "Accept offered after a Run without a result";
		EXPECT_TRUE(ui.pushButtonAcceptContinue->isHidden());
		EXPECT_FALSE(status->isHidden()) << "no reason shown";
		EXPECT_TRUE(status->text().startsWith(row.message)) << status->text().toStdString();
	}
}
