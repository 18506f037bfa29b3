// Labeling panel on the offscreen platform, driven through its widgets and by mouse input in a
// real 2D view: button states, painting, undo, fills, export, statistics, the label handed in by
// another panel, and pictures of the panel and of a painted slice for a person to look at.
#include "PaintTestSupport.h"
#include "tests/support/QtTestApplication.h"

#include "interactive/GlLabelRenderer.h"
#include "interactive/LabelingAlgorithm.h"
#include "interactive/LabelingController.h"
#include "interactive/LabelingManipulator.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "sdk/core/Log.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/View.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/gui/MainWindowBase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QPointer>
#include <QTest>

#include <filesystem>

using namespace Quorvane;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;

namespace
{
	// Side length in pixels of the square test frames; the fixture's image and countValue both
	// rely on it.
	constexpr int labelingPanelSize = 32;

	// Shared stage for the panel tests: a three-frame image shown in a display that belongs to a
	// main window. A test builds its own algorithm and controller on the image, finds widgets by
	// object name, and paints by sending mouse events to the first 2D view. Those locals are
	// destroyed before the fixture's members, so the image and the display outlive a panel created
	// on the stack.
	class LabelingPanel : public Testing::PaintTest
	{
	protected:
		void SetUp() override
		{
			TestSupport::qtApplication();
			Testing::PaintTest::SetUp();
			image = std::make_unique<SharedImageSet>();
			// Frame f holds 100 + f, with 50 more right of column 16 and 1 more in odd rows: frame
			// 2 has 100 + 2 + 50 + 1 = 153 at (20, 3). getShared keeps each frame alive after its
			// temporary set is gone.
			for (int f = 0; f < 3; ++f)
				image->add(makeSet<float>({labelingPanelSize, labelingPanelSize, 1}, Eigen::Vector3d::Ones(),
										  [f](int x, int y, int) { return float(100 + f + (x > 16) * 50 + y % 2); }, Data::NONE)
							   ->getShared(0));
			image->setName("image");
			window.setDisplay(&display);
			display.setVisibleData(DataList{image.get()});
		}

		// Looks a widget up by object name and type. A name that no longer matches the form fails
		// the test and prints the name that was asked for.
		template <typename T>
		T* child(QWidget& panel, const char* name)
		{
			T* w = panel.findChild<T*>(name);
			EXPECT_TRUE(w) << name;
			return w;
		}
		// QPushButton::click does nothing on a disabled button, so a test that clicks also depends
		// on the button's current state.
		void click(QWidget& panel, const char* name) { child<QPushButton>(panel, name)->click(); }
		// Goes from image pixel to world position through the image's geometry, then through the
		// view's projection to window coordinates, so tests can name pixels whatever the zoom.
		Eigen::Vector2d windowAt(const Eigen::Vector2d& pixel) const
		{
			const Eigen::Vector3d world = image->get()->pixelToWorld({pixel.x(), pixel.y(), 0.0});
			return display.view2D(0)->view()->state().project(world).head<2>();
		}
		// Plays one stroke: press at the first pixel, a move to each later one, release at the
		// last. Moves name no button of their own but carry the held one; the release reports none
		// held any more. A single pixel gives a press and a release on one spot. The list must not
		// be empty, as front and back are read.
		void drag(const std::vector<Eigen::Vector2d>& pixels, int button)
		{
			GUI::View& view = *display.view2D(0);
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, windowAt(pixels.front()), button, button));
			for (std::size_t i = 1; i < pixels.size(); ++i)
				view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, windowAt(pixels[i]), GUI::NoButton, button));
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, windowAt(pixels.back()), button, GUI::NoButton));
		}

		DisplayWidgetMulti display{1, 3, 0, 4 * labelingPanelSize};
		MainWindowBase window;
		std::unique_ptr<SharedImageSet> image;
	};

	// Counts over the full 32 × 32 square, so it must not be used on the 16-row frames of the
	// refine tests.
	int countValue(const TypedImage<std::uint8_t>& labels, int value)
	{
		int n = 0;
		for (int y = 0; y < labelingPanelSize; ++y)
			for (int x = 0; x < labelingPanelSize; ++x)
				n += labels.at(x, y) == value;
		return n;
	}
}

// One long session in which later steps build on earlier ones: the wheel raises label 6 to 7 and
// brush size 4 to 5, and the strokes after that use label 7. Moving a step changes what the
// following checks should expect.
TEST_F(LabelingPanel, ButtonsFollowStartStopAndFineBrushAndPaintingChangesTheLabelMap)
{
	LabelingAlgorithm algorithm(*image);
	LabelingController panel(&algorithm);
	panel.setMainWindow(&window);
	panel.init();

	// The panel made its own label set: one empty unsigned 8-bit frame per image frame.
	SharedImageSet* labels = panel.labelSet();
	ASSERT_EQ(labels->size(), 3);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	EXPECT_EQ(countValue(labelsOf(*labels, 2), 0), labelingPanelSize * labelingPanelSize);
	EXPECT_EQ(panel.labelImage(), labels->get(0));
	// Initial form.
	EXPECT_EQ(child<QSlider>(panel, "horizontalSliderTransparency")->value(), 50);
	EXPECT_EQ(child<QLabel>(panel, "labelTransparency")->text(), "50");
	EXPECT_EQ(child<QLabel>(panel, "labelAdaptiveness")->text(), "50");
	// The slider's 50 percent becomes an opacity of 0.5.
	EXPECT_DOUBLE_EQ(panel.overlay()->opacity(), 0.5);
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonStart")->isEnabled());
	EXPECT_FALSE(child<QPushButton>(panel, "pushButtonStop")->isEnabled());
	EXPECT_FALSE(child<QPushButton>(panel, "pushButtonUndo")->isEnabled());
	// isHidden reads the widget's own flag, so it gives a useful answer although the panel itself
	// has not been shown; isVisible would depend on the parents.
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonRefine")->isHidden());
	EXPECT_TRUE(child<QWidget>(panel, "refineOptionsWidget")->isHidden());
	EXPECT_TRUE(child<QComboBox>(panel, "comboBoxLabel")->isHidden());
	EXPECT_FALSE(child<QSpinBox>(panel, "spinBoxLabel")->isHidden());
	GlView& glView = *display.view2D(0)->view();
	EXPECT_TRUE(glView.hasObject(panel.overlay()));
	// The manipulator does not exist until a brush is started, while the overlay is already in the
	// view after init.
	EXPECT_EQ(panel.manipulator(), nullptr);

	// Start: a brush of size 4 (radius 2 pixels) paints label 6.
	child<QSpinBox>(panel, "spinBoxSize")->setValue(4);
	child<QSpinBox>(panel, "spinBoxLabel")->setValue(6);
	click(panel, "pushButtonStart");
	ASSERT_NE(panel.manipulator(), nullptr);
	EXPECT_FALSE(child<QPushButton>(panel, "pushButtonStart")->isEnabled());
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonStop")->isEnabled());
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonFloodFill")->isEnabled());
	// The radius is half the size box: 4 gives 2 pixels. The adaptiveness slider's 50 becomes 0.5
	// in the same way as the opacity.
	EXPECT_FLOAT_EQ(panel.manipulator()->painter.radiusPixels(), 2.0f);
	EXPECT_FLOAT_EQ(panel.manipulator()->painter.adaptiveness(), 0.5f);
	EXPECT_EQ(panel.manipulator()->label(), 6);

	drag({{4.0, 8.0}, {12.0, 8.0}}, GUI::LeftButton);
	const auto& frame0 = labelsOf(*labels, 0);
	EXPECT_EQ(frame0.at(4, 8), 6);
	// Column 8 lies between the two mouse positions, so this shows that the stroke is filled in
	// between events. Row 9 is within the radius of 2 around row 8, and row 14 is not.
	EXPECT_EQ(frame0.at(8, 8), 6);
	EXPECT_EQ(frame0.at(12, 9), 6);
	EXPECT_EQ(frame0.at(8, 14), 0);
	EXPECT_GT(countValue(frame0, 6), 30);
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonUndo")->isEnabled());

	// Picture of the painted slice and of the panel, for a person to look at.
	const std::filesystem::path pictures = std::filesystem::path(QUORVANE_FIXTURE_DIR).parent_path() / "test-pictures";
	std::filesystem::create_directories(pictures);
	EXPECT_TRUE(glView.saveImage((pictures / "labeling-painted-slice.png").string()));
	panel.resize(551, 469);
	EXPECT_TRUE(panel.grab().save(QString::fromStdString((pictures / "labeling-panel.png").string())));

	// The wheel: Alt steps the label, Ctrl the brush size.
	GUI::View& view = *display.view2D(0);
	// A wheel delta of 120 is one notch and steps the value by one. The event must come back
	// accepted, and the change has to reach both the spin box and the running manipulator.
	EXPECT_TRUE(view.handleInputEvent(GUI::MouseEvent::wheel(windowAt({5, 5}), 120.0, 0, GUI::AltModifier)).isAccepted());
	EXPECT_EQ(child<QSpinBox>(panel, "spinBoxLabel")->value(), 7);
	EXPECT_EQ(panel.manipulator()->label(), 7);
	EXPECT_TRUE(view.handleInputEvent(GUI::MouseEvent::wheel(windowAt({5, 5}), 120.0, 0, GUI::ControlModifier)).isAccepted());
	EXPECT_EQ(child<QSpinBox>(panel, "spinBoxSize")->value(), 5);
	EXPECT_FLOAT_EQ(panel.manipulator()->painter.radiusPixels(), 2.5f);
	// Without a modifier the event stays unaccepted, so the panel leaves the plain wheel to
	// others.
	EXPECT_FALSE(view.handleInputEvent(GUI::MouseEvent::wheel(windowAt({5, 5}), 120.0)).isAccepted());

	// Undo restores the frame before the stroke and disables itself.
	click(panel, "pushButtonUndo");
	// The undone stroke was the only one with label 6, so none of it may remain.
	EXPECT_EQ(countValue(labelsOf(*labels, 0), 6), 0);
	EXPECT_FALSE(child<QPushButton>(panel, "pushButtonUndo")->isEnabled());

	// Stop takes the cursor out of the view and stops painting.
	click(panel, "pushButtonStop");
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonStart")->isEnabled());
	EXPECT_FALSE(child<QPushButton>(panel, "pushButtonStop")->isEnabled());
	drag({{20.0, 20.0}, {24.0, 20.0}}, GUI::LeftButton);
	// Label 7 is counted because the wheel left the box there; a stroke painted after Stop would
	// show up under that value.
	EXPECT_EQ(countValue(labelsOf(*labels, 0), 7), 0);

	// The fine brush: radius 2.5 pixels whatever the size box says.
	click(panel, "pushButtonFloodFill");
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonStart")->isEnabled());
	EXPECT_FALSE(child<QPushButton>(panel, "pushButtonFloodFill")->isEnabled());
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonStop")->isEnabled());
	EXPECT_FLOAT_EQ(panel.manipulator()->painter.radiusPixels(), 2.5f);
	// The fine brush ignores the adaptiveness slider as well, which still stands at 50.
	EXPECT_FLOAT_EQ(panel.manipulator()->painter.adaptiveness(), 0.0f);
	EXPECT_EQ(panel.manipulator()->label(), 7);
	// One press and release without a move, which leaves a single round spot. Row 23 is three
	// pixels from its centre, beyond the radius of 2.5.
	drag({{20.0, 20.0}}, GUI::LeftButton);
	EXPECT_EQ(labelsOf(*labels, 0).at(20, 20), 7);
	EXPECT_EQ(labelsOf(*labels, 0).at(20, 23), 0);
	click(panel, "pushButtonStop");
	EXPECT_TRUE(child<QPushButton>(panel, "pushButtonFloodFill")->isEnabled());

	// Clear zeroes the frame and records no undo.
	click(panel, "pushButtonClear");
	EXPECT_EQ(countValue(labelsOf(*labels, 0), 0), labelingPanelSize * labelingPanelSize);
}

// The first call goes through Qt's meta-object by name, as a panel that does not know this class
// would make it. setLabelIndex therefore has to stay a slot or invokable method taking one int.
TEST_F(LabelingPanel, LabelIndexFromAnotherPanelRecoloursTheCursor)
{
	LabelingAlgorithm algorithm(*image);
	LabelingController panel(&algorithm);
	panel.setMainWindow(&window);
	panel.init();
	auto* spin = child<QSpinBox>(panel, "spinBoxLabel");

	// Before a start only the spin box changes.
	ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "setLabelIndex", Q_ARG(int, 4)));
	EXPECT_EQ(spin->value(), 4);
	EXPECT_EQ(panel.manipulator(), nullptr);

	click(panel, "pushButtonStart");
	LabelingManipulator& m = *panel.manipulator();
	// Sets the manipulator apart from the spin box, so a later match proves that setLabelIndex
	// reached it.
	m.setLabel(9);
	// The spin box already shows 3 after the first call: the second still reaches the manipulator.
	panel.setLabelIndex(3);
	// The box is at 3 now, and a QSpinBox sends no valueChanged when it is set to the value it
	// already has. The label must therefore reach the manipulator without relying on that signal.
	m.setLabel(9);
	panel.setLabelIndex(3);
	EXPECT_EQ(m.label(), 3);
	// Colours are stored from label 1 on, so label n uses colors[n − 1]: label 3 is at index 2 and
	// label 255 at index 254.
	const std::vector<Eigen::Vector3f> colors = panel.overlay()->colors();
	EXPECT_TRUE(m.cursor()->color().head<3>().isApprox(colors[2].cast<double>()));
	// Above 255: the colour of label 255, and the label written is 255.
	panel.setLabelIndex(300);
	EXPECT_EQ(spin->value(), 255);
	EXPECT_EQ(m.label(), 255);
	EXPECT_TRUE(m.cursor()->color().head<3>().isApprox(colors[254].cast<double>()));
	// Label 0 erases and shows a white cursor.
	panel.setLabelIndex(0);
	EXPECT_TRUE(m.cursor()->color().head<3>().isApprox(Eigen::Vector3d::Ones()));
}

TEST_F(LabelingPanel, FillModesAndStatistics)
{
	// Frames 0 and 2 hold a few labels, frame 1 none.
	auto labels = std::make_unique<SharedImageSet>();
	// Frames 0 and 2 get a 4 × 4 corner of label 2, which is 16 pixels each; frame 1 stays empty.
	// The fill modes are told apart by that difference.
	for (int f = 0; f < 3; ++f)
		labels->add(makeLabels({labelingPanelSize, labelingPanelSize, 1}, Eigen::Vector3d::Ones(),
							   [f](int x, int y, int) { return std::uint8_t(f != 1 && x < 4 && y < 4 ? 2 : 0); })
						->getShared(0));
	labels->setModality(Data::LABEL);
	LabelingAlgorithm algorithm(*image, labels.get());
	LabelingController panel(&algorithm);
	int classData = 0, classLabels = 0;
	// Both marks must be present once algorithm and controller are constructed, before init runs.
	EXPECT_TRUE(image->properties().param("ClassData", classData));
	EXPECT_TRUE(labels->properties().param("ClassLabels", classLabels));
	EXPECT_EQ(classData, 1);
	EXPECT_EQ(classLabels, 1);
	panel.setMainWindow(&window);
	panel.init();
	// With labels handed in, the panel works on that very set instead of making its own.
	EXPECT_EQ(panel.labelSet(), labels.get());
	auto* mode = child<QComboBox>(panel, "comboBoxFillAll");
	child<QSpinBox>(panel, "spinBoxLabel")->setValue(5);

	// Index 1 fills the unlabelled pixels of the frames that already hold labels. Frames 0 and 2
	// get 5 around their corner of 2, and the empty frame 1 is left alone.
	mode->setCurrentIndex(1);
	click(panel, "pushButtonFill");
	EXPECT_EQ(labelsOf(*labels, 0).at(10, 10), 5);
	EXPECT_EQ(labelsOf(*labels, 0).at(1, 1), 2);
	EXPECT_EQ(labelsOf(*labels, 1).at(10, 10), 0);
	EXPECT_EQ(labelsOf(*labels, 2).at(10, 10), 5);
	// Index 2 does the reverse and reaches the empty frame: frame 1 becomes 7, and frame 0 keeps
	// its 5.
	mode->setCurrentIndex(2);
	child<QSpinBox>(panel, "spinBoxLabel")->setValue(7);
	click(panel, "pushButtonFill");
	EXPECT_EQ(labelsOf(*labels, 1).at(10, 10), 7);
	EXPECT_EQ(labelsOf(*labels, 0).at(10, 10), 5);

	// Statistics of the current frame reach the log: labels 2 (16 pixels) and 5 (the rest).
	Log::Capture capture;
	click(panel, "pushButtonStatistics");
	EXPECT_TRUE(capture.contains("2 labels comprising 1024 of 1024 pixels (100%)"));
	// Lines are numbered by the labels present, in ascending order.
	EXPECT_TRUE(capture.contains("1: 16 pixels"));
	// 32 × 32 = 1024 pixels less the 16 of label 2 leaves 1008 for label 5.
	EXPECT_TRUE(capture.contains("2: 1008 pixels"));
	// The panel's algorithm came with labels: export does nothing.
	click(panel, "pushButtonCopy");
	EXPECT_EQ(window.dataModel().size(), 0);
}

TEST_F(LabelingPanel, ExportAddsLabelsAndDeletingThemClosesThePanel)
{
	auto& registry = FactoryRegistry::get();
	// The registry is shared by the whole process. The factory is added only if none is there, and
	// the flag makes the test clear the registry at the end only if it filled it.
	const bool registered = registry.controllerFactoryCount() == 0;
	if (registered)
		registry.addControllerFactory(std::make_unique<SegAlgorithmControllerFactory>());
	auto owned = std::make_unique<LabelingAlgorithm>(*image);
	// Kept for the checks below, because ownership of the algorithm passes to the window.
	LabelingAlgorithm* algorithm = owned.get();
	// The algorithm's data list starts with the image; export later adds the label set to it.
	algorithm->factoryInfo().data = DataList{image.get()};
	auto* panel = dynamic_cast<LabelingController*>(window.addAlgorithm(std::move(owned)));
	ASSERT_TRUE(panel);

	// Paint in frame 1, then export.
	image->selection().setFocus(1);
	// The panel follows the image's focus, so the stroke below lands in frame 1.
	EXPECT_EQ(panel->labelImage(), panel->labelSet()->get(1));
	click(*panel, "pushButtonStart");
	child<QSpinBox>(*panel, "spinBoxSize")->setValue(4);
	drag({{10.0, 10.0}}, GUI::LeftButton);
	// The label box has not been touched, so the stroke writes label 1.
	EXPECT_EQ(labelsOf(*panel->labelSet(), 1).at(10, 10), 1);
	click(*panel, "pushButtonCopy");
	ASSERT_EQ(window.dataModel().size(), 1);
	auto* exported = dynamic_cast<SharedImageSet*>(window.dataModel().getAll()[0]);
	ASSERT_TRUE(exported);
	EXPECT_EQ(exported->name(), "Labels");
	EXPECT_EQ(exported->size(), 3);
	// Pointer equality: the exported set shares its frames with the panel's set and holds no
	// copies. The algorithm is switched to the exported set too, so that later painting and the
	// data model stay in step.
	EXPECT_EQ(exported->get(1), panel->labelSet()->get(1));
	EXPECT_EQ(algorithm->labels(), exported);
	EXPECT_GE(algorithm->factoryInfo().data.index(exported), 0);
	// Adding the labels to the data model must not move the image's focus away from the frame
	// being edited.
	EXPECT_EQ(image->focusedIndex(), 1);
	EXPECT_EQ(labelsOf(*exported, 1).at(10, 10), 1);

	// Deselecting the algorithm's data hides the cursor and removes the overlay.
	GlView& glView = *display.view2D(0)->view();
	window.selectData(DataList{});
	EXPECT_FALSE(glView.hasObject(panel->overlay()));
	// The manipulator is hidden, not destroyed, so selecting the image again brings the cursor
	// back without another Start.
	EXPECT_FALSE(panel->manipulator()->cursor()->visible());
	window.selectData(DataList{image.get()});
	EXPECT_TRUE(glView.hasObject(panel->overlay()));
	EXPECT_TRUE(panel->manipulator()->cursor()->visible());

	// Deleting the exported set closes the panel.
	QPointer<QWidget> alive(panel);
	window.dataModel().remove(exported);
	// A deletion requested with deleteLater waits for the event loop, which is not running here,
	// so the pending DeferredDelete events are delivered by hand. The panel pointer must not be
	// used after this.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(alive.isNull());
	if (registered)
		registry.clear();
}

TEST_F(LabelingPanel, UnknownClassNameIsAnErrorNotAThrow)
{
	// A std::map is sorted by key, so the combo box lists liver at index 0 and spleen at index 1;
	// choosing index 1 must give label 4.
	auto names = std::make_unique<std::map<std::string, int>>(std::map<std::string, int>{{"liver", 3}, {"spleen", 4}});
	LabelingAlgorithm algorithm(*image, nullptr, std::move(names));
	LabelingController panel(&algorithm);
	panel.init();
	auto* combo = child<QComboBox>(panel, "comboBoxLabel");
	EXPECT_FALSE(combo->isHidden());
	// Class names swap the number box for the combo box; without them it is the other way round.
	EXPECT_TRUE(child<QSpinBox>(panel, "spinBoxLabel")->isHidden());
	ASSERT_EQ(combo->count(), 2);
	combo->setCurrentIndex(1);
	EXPECT_EQ(panel.currentLabel(), 4);
	// Making the box editable allows a text that is not among the class names.
	combo->setEditable(true);
	combo->setEditText("kidney");
	Log::Capture capture(Log::Error);
	EXPECT_EQ(panel.currentLabel(), -1);
	EXPECT_TRUE(capture.contains("Unknown class name 'kidney'"));
	EXPECT_NO_THROW(click(panel, "pushButtonStart"));
	// Start still creates a manipulator for the unknown name. It holds label 1, not the −1 that
	// currentLabel returns.
	EXPECT_EQ(panel.manipulator()->label(), 1);
}

// The image values rise smoothly through 150 at x = 15.5: column 15 holds about 141.7 and column
// 16 about 158.3. The label border starts three columns to the right, at 19, and has to end
// exactly at column 16 in every row.
TEST_F(LabelingPanel, RefineMovesTheLabelBorderOntoTheImageEdge)
{
	// A soft vertical edge half way between columns 15 and 16; label 2 from column 19 on.
	auto edge = makeSet<float>({labelingPanelSize, 16, 1}, Eigen::Vector3d::Ones(),
							   [](int x, int, int) { return float(100.0 + 100.0 / (1.0 + std::exp(-(x - 15.5) / 1.5))); },
							   Data::NONE);
	auto labels = makeLabels({labelingPanelSize, 16, 1}, Eigen::Vector3d::Ones(),
							 [](int x, int, int) { return std::uint8_t(x >= 19 ? 2 : 0); });
	LabelingAlgorithm algorithm(*edge, labels.get());
	LabelingController panel(&algorithm);
	child<QCheckBox>(panel, "refineOptions_checkBox")->setChecked(true);
	EXPECT_FALSE(child<QWidget>(panel, "refineOptionsWidget")->isHidden());
	child<QSpinBox>(panel, "spinBoxWorkingSize")->setValue(0);
	child<QSpinBox>(panel, "spinBoxFilterSize")->setValue(11);
	child<QDoubleSpinBox>(panel, "spinBoxFilterLambda")->setValue(0.001);
	child<QSpinBox>(panel, "spinBoxFilterIter")->setValue(2);
	// Runs the refinement directly; neither init nor setMainWindow has been called on this panel.
	panel.onRefine();
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < labelingPanelSize; ++x)
			ASSERT_EQ(labelsOf(*labels).at(x, y), x >= 16 ? 2 : 0) << x << ", " << y;
}

// The host puts a label frame with the same values in the panel's place before Refine: one on the
// image's grid is refined, one off it (another spacing, moved) keeps every value, with an error.
TEST_F(LabelingPanel, RefineLeavesALabelFrameOffTheImagesGridAsItIs)
{
	struct Row
	{
		const char* name;
		Eigen::Vector3d spacing;
		Eigen::Vector3d shift;
		bool refined;
	};
	const Row rows[] = {
		{"the same grid", Eigen::Vector3d::Ones(), Eigen::Vector3d::Zero(), true},
		{"twice the spacing", Eigen::Vector3d(2.0, 2.0, 1.0), Eigen::Vector3d::Zero(), false},
		{"moved by three voxels", Eigen::Vector3d::Ones(), Eigen::Vector3d(3.0, 0.0, 0.0), false},
	};
	// Used for the frames and again for the expected values of the rows that must stay unchanged.
	const auto edgeLabels = [](int x, int, int) { return std::uint8_t(x >= 19 ? 2 : 0); };
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		auto edge = makeSet<float>({labelingPanelSize, 16, 1}, Eigen::Vector3d::Ones(),
								   [](int x, int, int) { return float(100.0 + 100.0 / (1.0 + std::exp(-(x - 15.5) / 1.5))); },
								   Data::NONE);
		// The algorithm and the panel are built with labels on the image's grid, so only the frame
		// swapped in afterwards can be off it.
		auto labels = makeLabels({labelingPanelSize, 16, 1}, Eigen::Vector3d::Ones(), edgeLabels);
		LabelingAlgorithm algorithm(*edge, labels.get());
		LabelingController panel(&algorithm);
		child<QSpinBox>(panel, "spinBoxWorkingSize")->setValue(0);
		child<QSpinBox>(panel, "spinBoxFilterSize")->setValue(11);
		child<QDoubleSpinBox>(panel, "spinBoxFilterLambda")->setValue(0.001);
		child<QSpinBox>(panel, "spinBoxFilterIter")->setValue(2);
		auto host = makeLabels({labelingPanelSize, 16, 1}, row.spacing, edgeLabels)->getShared(0);
		// Starts from the original pose and adds the shift to its translation column. In the
		// spacing row the shift is zero, so the pose stays and the spacing alone differs.
		Eigen::Matrix4d pose = labels->get(0)->matrix();
		pose.block<3, 1>(0, 3) += row.shift;
		host->setMatrix(pose);
		// Stops the test if the swap fails, since Refine would otherwise run on the original
		// frame.
		ASSERT_TRUE(labels->replace(0, host));
		Log::Capture capture(Log::Error);
		panel.onRefine();
		// Mismatches are added up, so a wrong result gives one failure per row of the table
		// instead of up to 32 × 16 = 512.
		int wrong = 0;
		for (int y = 0; y < 16; ++y)
			for (int x = 0; x < labelingPanelSize; ++x)
				wrong += labelsOf(*labels).at(x, y) != (row.refined ? (x >= 16 ? 2 : 0) : edgeLabels(x, y, 0));
		EXPECT_EQ(wrong, 0);
		// The log must hold an error for the refused frames and nothing for the refined one.
		EXPECT_EQ(capture.messages().empty(), row.refined);
	}
}

// "Avoid other labels" ticked before a brush starts: a stroke of label 3 across object 5 (an 8 × 8
// square) keeps all 64 of its voxels whichever brush paints; unticked, the stroke's five rows
// (radius 2.5 around row 15) take 40 of them.
TEST_F(LabelingPanel, EveryBrushAvoidsOtherLabelsAsTheBoxShows)
{
	struct Row
	{
		const char* name;
		const char* brushButton;
		bool avoid;
		int kept;
	};
	const Row rows[] = {
		{"Start, box ticked", "pushButtonStart", true, 64},
		{"Start, box unticked", "pushButtonStart", false, 24},
		{"Flood Fill (fine brush), box ticked", "pushButtonFloodFill", true, 64},
		{"Flood Fill (fine brush), box unticked", "pushButtonFloodFill", false, 24},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		// Each row gets a new algorithm and panel, so it starts from empty labels and from the
		// form's initial values.
		LabelingAlgorithm algorithm(*image);
		LabelingController panel(&algorithm);
		panel.setMainWindow(&window);
		panel.init();
		SharedImageSet& labels = *panel.labelSet();
		// The cast holds because the panel creates its own label frames as unsigned 8-bit.
		auto& frame = static_cast<TypedImage<std::uint8_t>&>(*labels.mem(0));
		// Columns 4 to 11 and rows 12 to 19, 64 pixels in all.
		for (int y = 12; y < 20; ++y)
			for (int x = 4; x < 12; ++x)
				frame.at(x, y) = 5;
		// The pixels were written straight into memory, so the image has to be told that its
		// memory copy changed.
		labels.get(0)->setDirtyMem();
		// At zero adaptiveness the stroke's shape does not depend on image values, so the counts
		// follow from geometry alone.
		child<QSlider>(panel, "horizontalSliderAdaptiveness")->setValue(0);
		// Size 5 gives radius 2.5, the same as the fine brush, so both buttons share the expected
		// counts.
		child<QSpinBox>(panel, "spinBoxSize")->setValue(5);
		child<QSpinBox>(panel, "spinBoxLabel")->setValue(3);
		child<QCheckBox>(panel, "checkBoxAvoidOtherLabels")->setChecked(row.avoid);
		click(panel, row.brushButton);
		// The stroke begins and ends two columns or more outside the square, so all eight columns
		// are crossed at full width: 8 × 5 = 40 pixels taken, 64 − 40 = 24 kept.
		drag({{2.0, 15.0}, {14.0, 15.0}}, GUI::LeftButton);
		// Without this check a brush that painted nothing would pass the ticked rows, where all 64
		// pixels must remain.
		EXPECT_GT(countValue(labelsOf(labels, 0), 3), 0) << "the stroke paints";
		EXPECT_EQ(countValue(labelsOf(labels, 0), 5), row.kept);
	}
}
