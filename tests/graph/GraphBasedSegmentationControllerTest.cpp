// The graph-based segmentation panel, driven through its widgets on the offscreen platform.
#include "tests/support/PanelChild.h"
#include "tests/support/QtTestApplication.h"
#include "graph/GraphBasedSegmentationController.h"

#include "graph/GraphBasedSegmentation.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlMesh.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/geometry/Mesh.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	// The Panel constructor calls this before it builds the controller, because Qt needs the
	// application object before any widget.
	QApplication& app()
	{
		return TestSupport::qtApplication();
	}

	// Counts over the whole frame. The tests use it mostly with 255, the mark a Compute leaves on
	// its tentative result: some after Compute, none after Clear or Set As Label.
	size_t countValue(const TypedImage<uint8_t>& labels, uint8_t value)
	{
		return size_t(std::count(labels.pointer(), labels.pointer() + labels.elementCount(), value));
	}

	// A panel on a segmentation of a phantom, placed in a main window as the host does.
	struct Panel
	{
		// The phantom is moved into `ph` first, since the segmentation below is handed raw
		// pointers to its image and label map. A test that needs real views passes its own host;
		// the others get a plain MainWindowBase, which has no way to show contours.
		explicit Panel(Phantom p, std::unique_ptr<MainWindowBase> host = std::make_unique<MainWindowBase>())
			: ph(std::move(p))
			, window(std::move(host))
		{
			app();
			seg = std::make_unique<GraphBasedSegmentation>(ph.image.get(), ph.labels.get(), nullptr);
			seg->settings.verbose = false;
			// The panel's input list. ExtractAnnotationRedrawsInEveryCase empties it later to put
			// the panel in the state of having no input image.
			seg->factoryInfo().data = DataList{ph.image.get(), ph.labels.get()};
			panel = std::make_unique<GraphBasedSegmentationController>(seg.get());
			// The window is set before init, so the panel has its host when it sets itself up;
			// afterwards the window's selection must be the image.
			panel->setMainWindow(window.get());
			panel->init();
		}

		template <typename W>
		W* get(const char* name)
		{
			return TestSupport::panelChild<W>(*panel, name);
		}
		// Goes through QAbstractButton, so it serves push buttons and check boxes alike; on a
		// check box it toggles the state. Qt ignores click() on a disabled button.
		void click(const char* button) { get<QAbstractButton>(button)->click(); }

		Phantom ph;
		/// Declared after the phantom: the host and its annotations go before the image.
		std::unique_ptr<MainWindowBase> window;
		std::unique_ptr<GraphBasedSegmentation> seg;
		// Declared last and so destroyed first: it was given raw pointers to the segmentation and
		// the window, which must both outlive it.
		std::unique_ptr<GraphBasedSegmentationController> panel;
	};

	// A single slice, which makes the panel extract contours; the phantoms with several slices
	// make it extract a mesh.
	Phantom disk() { return makeBallPhantom(40, 40, 1, Eigen::Vector3d::Ones(), 12.0, 5.0); }
}

TEST(GraphBasedSegmentationController, FreshPanelShowsTheDefaultsAndSelectsTheImage)
{
	Panel p(disk());
	EXPECT_EQ(p.panel->windowTitle(), "Graph Segmentation");
	EXPECT_EQ(p.panel->objectName(), "GraphBasedSegmentationController");
	EXPECT_TRUE(p.panel->property("expandable").toBool());
	auto* solver = p.get<QComboBox>("comboBoxSolver");
	ASSERT_EQ(solver->count(), 8);
	// The index in this list is also the solver number: Compute writes this same 4 into
	// `settings.solverId`, so reordering the entries would change which solver runs.
	EXPECT_EQ(solver->currentIndex(), 4);
	EXPECT_EQ(solver->currentText(), "[Eigen] BiCGSTAB");
	EXPECT_EQ(solver->itemText(0), "LLT-Float");
	EXPECT_EQ(solver->itemText(7), "[Vienna] BiCGSTAB-GPU (LGPL)");
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxAdaptiveness")->value(), 100.0);
	EXPECT_EQ(p.get<QSpinBox>("spinBoxIterations")->value(), 200);
	EXPECT_TRUE(p.get<QSpinBox>("spinBoxIterations")->isEnabled());
	EXPECT_TRUE(p.get<QCheckBox>("checkBoxAutoCrop")->isChecked());
	EXPECT_EQ(p.get<QSpinBox>("spinBoxMinLevel")->value(), 1);
	EXPECT_EQ(p.get<QSpinBox>("spinBoxNumLevels")->value(), 1);
	EXPECT_FALSE(p.get<QCheckBox>("checkBoxSuperpixels")->isChecked());
	EXPECT_EQ(p.get<QSpinBox>("spinBoxSuperpixels")->value(), 2000);
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxSPAdaptiveness")->value(), 2.0);
	// The superpixel fields start disabled because their check box starts unchecked, yet they
	// already hold the values that Compute passes on.
	for (const char* name : {"spinBoxSuperpixels", "doubleSpinBoxSPAdaptiveness", "labelSpAdaptiveness"})
		EXPECT_FALSE(p.get<QWidget>(name)->isEnabled()) << name;
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxSmoothness")->value(), 1.0);
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxExportResolution")->value(), 0.0);
	// Only the image is selected, although the input list also holds the label map.
	EXPECT_EQ(p.window->selectedData().items(), std::vector<Data*>{p.ph.image.get()});
}

TEST(GraphBasedSegmentationController, EnablingFollowsSolverAndSuperpixels)
{
	Panel p(disk());
	auto* solver = p.get<QComboBox>("comboBoxSolver");
	// Entry 0 is LLT-Float, a direct factorisation with no iterations to limit, so the count and
	// its label go grey; entry 2 brings them back.
	solver->setCurrentIndex(0);
	EXPECT_FALSE(p.get<QLabel>("labelIterations")->isEnabled());
	EXPECT_FALSE(p.get<QSpinBox>("spinBoxIterations")->isEnabled());
	solver->setCurrentIndex(2);
	EXPECT_TRUE(p.get<QLabel>("labelIterations")->isEnabled());
	EXPECT_TRUE(p.get<QSpinBox>("spinBoxIterations")->isEnabled());

	p.click("checkBoxSuperpixels");
	for (const char* name : {"spinBoxSuperpixels", "doubleSpinBoxSPAdaptiveness", "labelSpAdaptiveness"})
		EXPECT_TRUE(p.get<QWidget>(name)->isEnabled()) << name;
	// The second click unchecks the box again, so the fields must follow it both ways and not just
	// be enabled once.
	p.click("checkBoxSuperpixels");
	for (const char* name : {"spinBoxSuperpixels", "doubleSpinBoxSPAdaptiveness", "labelSpAdaptiveness"})
		EXPECT_FALSE(p.get<QWidget>(name)->isEnabled()) << name;
}

// No widget is touched before the click, so the expected settings are the form's defaults from the
// test above, now read back from the algorithm.
TEST(GraphBasedSegmentationController, ComputeWritesTheFormIntoTheAlgorithmAndSegments)
{
	Panel p(disk());
	p.click("pushButtonCompute");
	GraphBasedSegmentation& seg = *p.seg;
	EXPECT_EQ(seg.settings.solverId, 4);
	EXPECT_EQ(seg.settings.solverIterations, 200);
	EXPECT_EQ(seg.settings.solverTolerance, 1e-8);
	EXPECT_EQ(seg.settings.adaptiveness, 100.0);
	EXPECT_TRUE(seg.settings.autoCrop);
	EXPECT_EQ(seg.settings.numLevels, 1);
	EXPECT_EQ(seg.settings.minLevel, 1);
	EXPECT_FALSE(seg.settings.useSuperpixels);
	// Both start at 0, a value the form does not hold, so a lookup that leaves them untouched
	// cannot pass for a match. The superpixel parameters are written even though superpixels are
	// off.
	int number = 0;
	double adaptiveness = 0.0;
	EXPECT_TRUE(seg.preparation().superpixels.param("Superpixels Number", number));
	EXPECT_TRUE(seg.preparation().superpixels.param("Superpixels Adaptiveness", adaptiveness));
	EXPECT_EQ(number, 2000);
	EXPECT_EQ(adaptiveness, 2.0);
	EXPECT_EQ(seg.status(), Algorithm::Success);
	EXPECT_GT(countValue(p.ph.labelFrame(), 255), 0u);

	p.click("pushButtonClear");
	EXPECT_EQ(countValue(p.ph.labelFrame(), 255), 0u);
}

// A bright square seeded with a background stroke on one side only: the result is cut at the box
// around the seeds, which the panel says under its buttons; with Crop unchecked the whole image is
// solved, the warning goes, and Set As Label gives the square.
TEST(GraphBasedSegmentationController, AResultCutAtTheCropBoxIsShownUntilCropIsUnchecked)
{
	// The square covers 20 to 43 on both axes. The seeds span only x 28 to 46 and y 28 to 35, so
	// the box solved, x 24 to 50 and y 27 to 37, cuts the square on three sides. Only at the right
	// does it end inside the box, before the background stroke at x 46.
	Phantom square = makeBoxPhantom({64, 64, 1}, {20, 20, 0}, {43, 43, 0});
	paintSeedBox(square, {28, 31, 0}, {35, 32, 0}, 1);
	paintSeedBox(square, {46, 28, 0}, {46, 35, 0}, 2);
	Panel p(std::move(square));
	auto* warning = p.get<QLabel>("labelResultWarning");
	ASSERT_TRUE(warning);
	// isHidden tells whether the label itself was hidden. isVisible would be false for any label
	// while its panel is not on screen.
	EXPECT_TRUE(warning->isHidden());

	p.click("pushButtonCompute");
	ASSERT_EQ(p.seg->status(), Algorithm::Success);
	EXPECT_FALSE(warning->isHidden());
	EXPECT_NE(warning->text().toStdString().find(
				  "The segmentation reaches the edge of the box it was solved in, voxels (24, 27, 0) to (50, 37, 0)"),
			  std::string::npos)
		<< warning->text().toStdString();

	// Unchecking alone does not solve again: the form is read at Compute, so the second click is
	// what replaces the cut result.
	p.get<QCheckBox>("checkBoxAutoCrop")->setChecked(false);
	p.click("pushButtonCompute");
	ASSERT_EQ(p.seg->status(), Algorithm::Success);
	EXPECT_TRUE(warning->isHidden());
	p.click("pushButtonSetLabel");
	// Exactly 1.0, not merely close: the accepted object must match the square pixel for pixel.
	EXPECT_EQ(dice(p.ph, p.ph.labelFrame(), 1), 1.0);
}

TEST(GraphBasedSegmentationController, ProbabilitiesHandsOutACopySoTheResultStaysUsable)
{
	Panel p(disk());
	// Without a result the click must add nothing to the data model, not even an empty image.
	p.click("pushButtonProbabilities");
	EXPECT_EQ(p.window->dataModel().size(), 0);

	p.click("pushButtonCompute");
	p.click("pushButtonProbabilities");
	ASSERT_EQ(p.window->dataModel().size(), 1);
	EXPECT_EQ(p.window->dataModel().getAll().get(0)->name(), "Probability");
	// The model must own a different object, because Set As Label below still needs the
	// segmentation's own probabilities.
	EXPECT_NE(p.window->dataModel().getAll().get(0), p.seg->probabilitySet.get());

	// Accepting still works after the hand-over.
	p.click("pushButtonSetLabel");
	// An accept labels the whole frame: no tentative mark and no unlabelled pixel is left, only
	// object or background.
	EXPECT_EQ(countValue(p.ph.labelFrame(), 255), 0u);
	EXPECT_GE(dice(p.ph, p.ph.labelFrame(), 1), 0.97);
	EXPECT_EQ(countValue(p.ph.labelFrame(), 0), 0u);
}

TEST(GraphBasedSegmentationController, ExtractAnnotationNeedsAComputedResult)
{
	{
		Panel p(disk());
		// Captures from Warning upward, since the last check in this block looks for a warning and
		// not an error.
		Log::Capture capture(Log::Warning);
		p.click("pushButtonAnnotation");
		EXPECT_TRUE(capture.contains("No segmentation available", Log::Error));
		EXPECT_TRUE(
			capture.contains("Impossible to generate contours - please run the segmentation first", Log::Error));

		// Drops the messages of the first click; otherwise the check that "Impossible to generate"
		// is absent would find the earlier error and fail.
		capture.clear();
		p.click("pushButtonCompute");
		p.click("pushButtonAnnotation");
		EXPECT_FALSE(capture.contains("Impossible to generate", Log::Error));
		// The contours exist this time, but the plain MainWindowBase cannot display them, which is
		// worth a warning and not an error.
		EXPECT_TRUE(capture.contains("The contours cannot be shown", Log::Warning));
	}
	{
		// Twelve slices instead of one, so the same button takes the mesh path and reports the
		// missing result in its own words.
		Panel p(makeBallPhantom(16, 16, 12, Eigen::Vector3d::Ones(), 5.0, 2.0));
		Log::Capture capture(Log::Error);
		p.click("pushButtonAnnotation");
		EXPECT_TRUE(capture.contains("Impossible to generate mesh - please run the segmentation first", Log::Error));
	}
}

namespace
{
	// A grey pixel has equal channels and cannot be above 200 in red and below 80 in blue, so the
	// image itself never counts as yellow, however bright it is.
	bool isYellow(const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 80; }

	// Whether a pixel within one pixel of the view position of `world` is yellow.
	bool yellowNear(const QImage& image, const GlView& view, const Eigen::Vector3d& world)
	{
		// For example, a window y of 30.4 in an image of 80 rows falls in row 80 - 1 - 30 = 49.
		const Eigen::Vector3d window = view.state().project(world);
		// Window coordinates count rows upward, the image downward.
		const int x = int(std::floor(window.x())), y = image.height() - 1 - int(std::floor(window.y()));
		// The 3 x 3 block allows for rounding in the projection and in drawing the line. The
		// valid() test skips neighbours that fall outside the image, so points near the border can
		// be passed.
		for (int dy = -1; dy <= 1; ++dy)
			for (int dx = -1; dx <= 1; ++dx)
				if (image.valid(x + dx, y + dy) && isYellow(image.pixelColor(x + dx, y + dy)))
					return true;
		return false;
	}
}

TEST(GraphBasedSegmentationController, ExtractAnnotationAddsOneContourSplinePerContourAndShowsIt)
{
	// The GL context must be current before the GL window and its views are made.
	ASSERT_TRUE(GL::Context::makeCurrent());
	auto host = std::make_unique<GlMainWindow>(1, 0, 0, 80);
	// Taken before the pointer is moved into the panel. The move hands over ownership but leaves
	// the window where it is, so the reference holds as long as `p` does.
	GlMainWindow& window = *host;
	Panel p(disk(), std::move(host));
	window.displayWidget().setVisibleData(DataList{p.ph.image.get()});
	p.click("pushButtonCompute");
	p.click("pushButtonAnnotation");

	const std::vector<InteractiveObject*> all = window.annotations().getAll();
	// The disk has one closed outline, so there must be exactly one annotation.
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ(window.annotations().data(all[0]), p.ph.image.get());
	EXPECT_EQ(window.annotations().frame(all[0]), -1);
	auto* spline = dynamic_cast<GlSpline*>(all[0]->glObject());
	ASSERT_TRUE(spline);
	EXPECT_EQ(spline->name(), "Contour");
	EXPECT_NE(dynamic_cast<PointBasedAnnotationManipulator*>(all[0]->manipulator()), nullptr);
	// The disk of radius 12 on a grid of spacing 1, sampled at the spacing: about 2π · 12 points,
	// the last repeating the first, all on the circle (the image is centred on the world origin).
	EXPECT_NEAR(spline->numberOfPoints(), 2.0 * M_PI * 12.0, 6.0);
	// The curve is closed by repeating its first point, so the count of about 75 includes that
	// point twice.
	EXPECT_TRUE(spline->points().front().isApprox(spline->points().back()));
	for (const Eigen::Vector3d& point : spline->points())
	{
		EXPECT_NEAR(point.head<2>().norm(), 12.0, 1.0);
		EXPECT_EQ(point.z(), 0.0);
	}

	// The 2D view draws the contour over the image, and nothing yellow at the disk's centre.
	const GlView& view = *window.displayWidget().view2D(0)->view();
	const QImage image = window.displayWidget().view2D(0)->view()->renderImage();
	ASSERT_FALSE(image.isNull());
	int drawn = 0;
	for (const Eigen::Vector3d& point : spline->points())
		drawn += yellowNear(image, view, point);
	// A tenth of the points may be missed, where the thin line is blended with the image. For 76
	// points the bound is int(68.4) = 68.
	EXPECT_GE(drawn, int(0.9 * spline->numberOfPoints()));
	EXPECT_FALSE(yellowNear(image, view, Eigen::Vector3d::Zero()));
}

TEST(GraphBasedSegmentationController, ExtractAnnotationAddsAYellowSegmentationMeshOfAVolume)
{
	ASSERT_TRUE(GL::Context::makeCurrent());
	auto host = std::make_unique<GlMainWindow>(0, 1, 1, 96);
	GlMainWindow& window = *host;
	Panel p(makeBallPhantom(24, 24, 20, Eigen::Vector3d::Ones(), 7.0, 2.0), std::move(host));
	window.displayWidget().setVisibleData(DataList{p.ph.image.get()});
	p.click("pushButtonCompute");
	// Stops here if the solve failed, so that a missing mesh below can only come from the
	// extraction.
	ASSERT_EQ(p.seg->status(), Algorithm::Success);
	p.click("pushButtonAnnotation");

	const std::vector<InteractiveObject*> all = window.annotations().getAll();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ(window.annotations().data(all[0]), p.ph.image.get());
	auto* glMesh = dynamic_cast<GlMesh*>(all[0]->glObject());
	ASSERT_TRUE(glMesh);
	EXPECT_EQ(glMesh->name(), "Segmentation");
	EXPECT_EQ(glMesh->color(), Eigen::Vector4d(0.8, 0.8, 0.0, 1.0));
	EXPECT_EQ(glMesh->intersectionColor(), Eigen::Vector4d(1.0, 1.0, 0.0, 1.0));
	EXPECT_EQ(glMesh->frontMaterial().diffuse, Eigen::Vector3f(1.f, 1.f, 0.f));
	EXPECT_EQ(glMesh->backMaterial().diffuse, Eigen::Vector3f(0.5f, 0.5f, 0.f));
	EXPECT_EQ(glMesh->frontMaterial().shininess, 100.f);
	EXPECT_EQ(glMesh->lineWidth(), 2.0);
	EXPECT_TRUE(glMesh->shaded());
	ASSERT_TRUE(glMesh->mesh());
	const Mesh& mesh = *glMesh->mesh();
	// The volume checked below means something only for a closed surface.
	EXPECT_TRUE(mesh.isClosed());
	EXPECT_GT(mesh.numberOfVertices(), 100);
	for (const Eigen::Vector3f& v : mesh.vertices())
		EXPECT_NEAR(v.norm(), 7.0, 1.0);
	// The ball holds about 1437 cubic voxels, give or take 215. This is stricter than the vertex
	// check: each vertex may be off by a whole voxel, but 15 percent of the volume allows an
	// overall radius error of only about a third of a voxel.
	EXPECT_NEAR(mesh.volume(), 4.0 / 3.0 * M_PI * 343.0, 0.15 * 4.0 / 3.0 * M_PI * 343.0);

	// The axial slice view through the centre shows the section circle.
	const GlView& slice = *window.displayWidget().viewSlice(0)->view();
	const QImage section = window.displayWidget().viewSlice(0)->view()->renderImage();
	ASSERT_FALSE(section.isNull());
	// The height is read from the view, since the slice need not pass exactly through the origin.
	const double z = static_cast<const GlSliceView&>(slice).slice().slice().center().z();
	// Radius of the circle in which that plane cuts the sphere of radius 7: at z = 0.5 it is the
	// root of 48.75, about 6.98.
	const double r = std::sqrt(49.0 - z * z);
	int drawn = 0;
	// Sixteen points, 22.5 degrees apart, around the section; two of them may be missed.
	for (int k = 0; k < 16; ++k)
		drawn += yellowNear(section, slice, Eigen::Vector3d(r * std::cos(k * M_PI / 8), r * std::sin(k * M_PI / 8), z));
	EXPECT_GE(drawn, 14);
	EXPECT_FALSE(yellowNear(section, slice, Eigen::Vector3d(0, 0, z)));

	// The 3D view shows the lit front of the sphere in the front material's yellow.
	const GlView& volume = *window.displayWidget().view3D(0)->view();
	const QImage surface = window.displayWidget().view3D(0)->view()->renderImage();
	ASSERT_FALSE(surface.isNull());
	// Both points lie inside the ball, 4 from its centre, so they project well within its outline
	// from any side. The surface in front of them is what gets tested, away from the dimmer rim.
	EXPECT_TRUE(yellowNear(surface, volume, Eigen::Vector3d(4.0, 0.0, 0.0)));
	EXPECT_TRUE(yellowNear(surface, volume, Eigen::Vector3d(0.0, -4.0, 0.0)));
}

namespace
{
	// Counts how often the views draw it: one draw per view and redraw.
	class DrawCounter : public GlObject
	{
	public:
		// Draws nothing and only counts, so it cannot affect what the views show.
		void draw(const GlView&) override { ++draws; }
		std::string typeName() const override { return "DrawCounter"; }
		int draws = 0;
	};
}

TEST(GraphBasedSegmentationController, ExtractAnnotationRedrawsInEveryCase)
{
	ASSERT_TRUE(GL::Context::makeCurrent());
	// Neither round runs Compute, so both clicks fail: the first for want of a result, the second
	// with the input list emptied as well. The redraw must happen on these early exits too.
	for (const bool withImage : {true, false})
	{
		auto host = std::make_unique<GlMainWindow>(1, 0, 0, 32);
		GlMainWindow& window = *host;
		Panel p(disk(), std::move(host));
		if (!withImage)
			p.seg->factoryInfo().data = DataList{};
		DrawCounter counter;
		window.displayWidget().addObject(&counter);
		Log::Capture capture(Log::Error);
		p.click("pushButtonAnnotation");
		EXPECT_GE(counter.draws, 1) << (withImage ? "without a result" : "without an input image");
		EXPECT_FALSE(capture.messages().empty()) << "the missing result or image is reported";
		// A failed extraction must not leave a half-made annotation behind.
		EXPECT_TRUE(window.annotations().getAll().empty());
	}
}

// Every way a Compute can end without a result, after a Compute that produced one:
// Set As Label is no longer offered, so a click leaves the label map as the failed Compute left
// it, and the panel shows the failure's own message; the next Compute that produces a result
// offers Set As Label again and hides the message.
TEST(GraphBasedSegmentationController, AComputeWithoutAResultOffersNoSetAsLabelAndSaysWhy)
{
	// Keeps the seeds of label `kept` (0: none); the tentative marks go too.
	const auto keepSeeds = [](Panel& p, uint8_t kept)
	{
		// With `kept` 0 the whole map becomes 0. With 1 the object seeds stay, while the
		// background seeds and the 255 marks of the earlier Compute are cleared.
		TypedImage<uint8_t>& labels = p.ph.labelFrame();
		std::replace_if(labels.pointer(), labels.pointer() + labels.elementCount(),
						[kept](uint8_t v) { return v != kept; }, uint8_t(0));
		// The voxels were written directly through the pixel pointer, so the shared image has to
		// be told that its memory changed.
		p.ph.labels->get(0)->setDirtyMem();
	};
	struct Row
	{
		const char* name;
		/// A ball of 40 x 40 x 30 voxels, more than a solve takes directly, instead of the disk.
		bool volume;
		// Runs after a successful Compute, so each row starts from a panel that was offering Set
		// As Label.
		std::function<void(Panel&)> spoil;
		// Only the beginning of the text is compared, so the last row can leave out the solver's
		// own detail after the colon.
		const char* message;
	};
	const Row rows[] = {
		{"no seeds", false, [&](Panel& p) { keepSeeds(p, 0); },
		 "No seeds in frame 0: paint object label 1 and background label 2"},
		{"no seeds, crop off", false,
		 [&](Panel& p)
		 {
			 // The map is as empty as in the first row, but without the crop box the failure is
			 // reported in other words, so each path needs its row.
			 keepSeeds(p, 0);
			 p.get<QCheckBox>("checkBoxAutoCrop")->setChecked(false);
		 },
		 "No seeds: the label map holds neither object seeds (label 1) nor background seeds (label 2)"},
		{"object seeds only", false, [&](Panel& p) { keepSeeds(p, 1); },
		 "No background seeds: the label map holds object seeds (label 1) but no background seeds (label 2)"},
		{"background seeds only", false, [&](Panel& p) { keepSeeds(p, 2); },
		 "No object seeds: the label map holds background seeds (label 2) but no object seeds (label 1)"},
		{"the host puts a frame of 16-bit labels in place", false,
		 [](Panel& p)
		 {
			 // A reference into the set: everything needed from the old frame is read before
			 // replace() puts the new one in its place.
			 const SharedImage& old = *p.ph.labels->get(0);
			 ImageDescriptor d(PixelType::UShort, old.descriptor().dimensions(), 1);
			 // Spacing and matrix are carried over, so the new frame differs from the old one in
			 // its pixel type and not in its geometry.
			 d.setSpacing(old.descriptor().spacing, true);
			 auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(TypedImage<uint16_t>::zeros(d)));
			 frame->setMatrix(old.matrix());
			 p.ph.labels->replace(0, frame);
		 },
		 "Frame 0 has no image or no unsigned 8-bit label map in memory"},
		{"an iterative solve of one iteration on the whole volume", true,
		 [](Panel& p)
		 {
			 p.get<QCheckBox>("checkBoxAutoCrop")->setChecked(false);
			 // One iteration is far too few to reach the tolerance of 1e-8 on 48000 voxels, so the
			 // solver must report failure.
			 p.get<QSpinBox>("spinBoxIterations")->setValue(1);
		 },
		 "Error in graph segmentation: "},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		Panel p(row.volume ? makeBallPhantom(40, 40, 30, Eigen::Vector3d::Ones(), 12.0, 5.0) : disk());
		auto* setAsLabel = p.get<QPushButton>("pushButtonSetLabel");
		auto* status = p.get<QLabel>("labelRunStatus");
		ASSERT_TRUE(setAsLabel && status);
		p.click("pushButtonCompute");
		ASSERT_EQ(p.seg->status(), Algorithm::Success);
		EXPECT_TRUE(setAsLabel->isEnabled());
		EXPECT_TRUE(status->isHidden());

		row.spoil(p);
		// Fetched after the spoiling, because one row replaces the frame; the shared pointer keeps
		// that very frame for the comparison below.
		const std::shared_ptr<SharedImage> spoilt = p.ph.labels->getShared(0);
		// The copy holds the spoilt map, not the seeds, so the comparison covers both the failed
		// Compute and the click after it.
		const std::unique_ptr<MemImage> before = spoilt->mem()->clone();
		p.click("pushButtonCompute");
		EXPECT_NE(p.seg->status(), Algorithm::Success);
		EXPECT_FALSE(setAsLabel->isEnabled()) << "Set As Label offered after a Compute without a result";
		EXPECT_FALSE(status->isHidden());
		EXPECT_TRUE(status->text().startsWith(row.message)) << status->text().toStdString();
		// Sends a real press and release to the button, as a user would, instead of calling its
		// slot.
		QTest::mouseClick(setAsLabel, Qt::LeftButton);
		// Compares raw bytes, so the row with 16-bit labels is checked the same way as those with
		// 8-bit ones.
		EXPECT_EQ(std::memcmp(spoilt->mem()->pointer(), before->pointer(), before->byteSize()), 0)
			<< "the label map changed after the failed Compute";
	}

	// A Compute with seeds again produces a result: Set As Label is offered, the message goes.
	Panel p(disk());
	// Copied before the seeds are wiped, so that exactly the same seeds can be put back after the
	// failing Compute.
	const std::unique_ptr<MemImage> seeds = p.ph.labelFrame().clone();
	keepSeeds(p, 0);
	// This Compute has to fail first: it leaves the message shown and the button disabled, which
	// the next one must undo.
	p.click("pushButtonCompute");
	std::memcpy(p.ph.labelFrame().pointer(), seeds->pointer(), seeds->byteSize());
	p.ph.labels->get(0)->setDirtyMem();
	p.click("pushButtonCompute");
	EXPECT_EQ(p.seg->status(), Algorithm::Success);
	EXPECT_TRUE(p.get<QPushButton>("pushButtonSetLabel")->isEnabled());
	EXPECT_TRUE(p.get<QLabel>("labelRunStatus")->isHidden());
}
