// The interactive segmentation panel's seed tools and exports driven through its buttons: a
// contour clicked in the view and converted, a diameter in a volume, seeds from an annotation or a
// surface of the host, a model prediction chosen through the file dialog, and the result exported
// as annotations. The label map that comes out is compared with the known blobs, also while an
// object accepted before is in it. The panel's default resolution solves at half the image's
// resolution, so a segmented blob is held to a Dice overlap rather than to every pixel.
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "sdk/core/Log.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlPolyLine.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/gl/View.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/gui/Dialogs.h"
#include "tests/interactive/FakePredictionModel.h"
#include "tests/interactive/InteractivePanelScene.h"
#include "tests/support/QtTestApplication.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cmath>

using namespace Quorvane;

namespace
{
	using PanelTools = Testing::PaintTest;

	struct ToolsScene : Testing::InteractivePanelScene
	{
		ToolsScene(int w, int h, int d)
			: InteractivePanelScene(w, h, d)
		{
		}

		Eigen::Vector3d world(const Eigen::Vector3d& pixel) const { return volume.image->get(0)->pixelToWorld(pixel); }
		// A left click in the view at an image pixel position.
		void click(const Eigen::Vector3d& pixel)
		{
			const Eigen::Vector2d at = view->view()->state().project(world(pixel)).head<2>();
			view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, at, GUI::LeftButton, GUI::LeftButton));
			view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, at, GUI::LeftButton, GUI::NoButton));
		}
		// Seeds of blob A painted into the label map as the panel's brush paints them: `object` on
		// its core, `object` + 1 on a ring.
		void seedBlobA(uint8_t object)
		{
			InteractivePanelGate& gate = algorithm->gate();
			gate.beginStroke(0, object);
			gate.paint(panel->labelSet()->getShared(0),
					   [&]
					   {
						   TypedImage<uint8_t>& l = labels();
						   for (int y = 0; y < volume.size.y(); ++y)
							   for (int x = 0; x < volume.size.x(); ++x)
							   {
								   const double r = (Eigen::Vector3d(x, y, 0) - volume.centreA).norm();
								   if (r < 0.3 * volume.radius)
									   l.at(x, y, 0) = object;
								   else if (r > 1.45 * volume.radius && r < 1.6 * volume.radius)
									   l.at(x, y, 0) = uint8_t(object + 1);
							   }
						   panel->labelSet()->get(0)->setDirtyMem();
						   return Eigen::AlignedBox3i(Eigen::Vector3i::Zero(),
						                              Eigen::Vector3i(volume.size.x() - 1, volume.size.y() - 1, 0));
					   });
			gate.endStroke();
		}
		// The pixels of `value` that lie inside, and outside, blob `blob` (1 or 2).
		std::pair<int, int> inBlob(uint8_t value, int blob)
		{
			int inside = 0, outside = 0;
			for (int z = 0; z < volume.size.z(); ++z)
				for (int y = 0; y < volume.size.y(); ++y)
					for (int x = 0; x < volume.size.x(); ++x)
						if (labels().at(x, y, z) == value)
							++(volume.truth(x, y, z) == blob ? inside : outside);
			return {inside, outside};
		}
		double dice(uint8_t value, int blob) { return TwoBlobs::dice(volume, labels(), value, blob); }
		std::vector<InteractiveObject*> annotations() const { return window->annotations().getAll(); }

	};

	// Pixel positions on a circle of `radius` around `centre` (in the slice of the centre).
	std::vector<Eigen::Vector3d> toolsCircle(const Eigen::Vector3d& centre, double radius, int points)
	{
		std::vector<Eigen::Vector3d> circle;
		for (int k = 0; k < points; ++k)
		{
			const double t = k * 2.0 * M_PI / points;
			circle.push_back(centre + radius * Eigen::Vector3d(std::cos(t), std::sin(t), 0.0));
		}
		return circle;
	}

	// Label of the pixel at distance `r` from `centre` along +y.
	uint8_t toolsAt(ToolsScene& scene, const Eigen::Vector3d& centre, double r)
	{
		return scene.labels().at(int(std::lround(centre.x())), int(std::lround(centre.y() + r)), int(std::lround(centre.z())));
	}
}

TEST_F(PanelTools, ContourClickedAndConvertedBesideAnAcceptedObject)
{
	ToolsScene scene(64, 48, 1);
	auto& ui = scene.ui();
	// Object 1, blob A, accepted; the next object label is 2.
	scene.seedBlobA(1);
	ui.pushButtonRunSeg->click();
	ui.pushButtonAcceptContinue->click();
	ASSERT_EQ(scene.algorithm->currentObjectLabel(0), 2);
	const size_t accepted = scene.count(1);
	EXPECT_GT(scene.dice(1, 1), 0.92);

	// A drawn contour removed (the slot behind the hidden button) leaves nothing to convert.
	ui.pushButtonContour->click();
	ASSERT_EQ(scene.annotations().size(), 1u);
	scene.panel->onRemoveContour();
	EXPECT_TRUE(scene.annotations().empty());
	EXPECT_FALSE(ui.pushButtonConvertContour->isEnabled());
	EXPECT_FALSE(ui.pushButtonRemoveContour->isEnabled());

	// "Draw Contour" twice: one polyline in the annotation model, placed by clicks.
	ui.pushButtonContour->click();
	ui.pushButtonContour->click();
	ASSERT_EQ(scene.annotations().size(), 1u);
	auto* polyline = dynamic_cast<GlPolyLine*>(scene.annotations()[0]->glObject());
	ASSERT_TRUE(polyline);
	EXPECT_EQ(polyline->name(), "Contour");
	EXPECT_TRUE(ui.pushButtonConvertContour->isEnabled());
	EXPECT_TRUE(ui.pushButtonAccept->isHidden());
	// The outline of blob B clicked (radius R = 11.52): extents 2R, so a band of 2R / 5 = 4.6 mm,
	// 2 pixels each side of the outline.
	const double R = scene.volume.radius;
	for (const Eigen::Vector3d& p : toolsCircle(scene.volume.centreB, R, 24))
		scene.click(p);
	ASSERT_EQ(polyline->numberOfPoints(), 24);

	ui.pushButtonConvertContour->click();
	EXPECT_TRUE(scene.annotations().empty());
	EXPECT_FALSE(ui.pushButtonConvertContour->isEnabled());
	const Eigen::Vector3d b = scene.volume.centreB;
	EXPECT_EQ(toolsAt(scene, b, 0.0), 2);
	EXPECT_EQ(toolsAt(scene, b, R - 4.0), 2);
	EXPECT_EQ(toolsAt(scene, b, R), 0);
	EXPECT_EQ(toolsAt(scene, b, R + 4.0), 3);
	EXPECT_EQ(scene.count(1), accepted);

	// Exported before the next accept, the map holds the accepted object and the new seeds.
	ui.pushButtonExportLabelMap->click();
	const DataList all = scene.window->dataModel().getAll();
	ASSERT_EQ(all.size(), 1);
	const auto& exported = static_cast<const TypedImage<uint8_t>&>(*dynamic_cast<SharedImageSet*>(all.get(0))->mem(0));
	EXPECT_EQ(size_t(std::count(exported.pointer(), exported.pointer() + exported.elementCount(), uint8_t(1))), accepted);
	EXPECT_TRUE(std::equal(exported.pointer(), exported.pointer() + exported.elementCount(), scene.labels().pointer()));

	ui.pushButtonRunSeg->click();
	EXPECT_GT(scene.count(255), 20u);
	ui.pushButtonAccept->click();
	EXPECT_EQ(scene.count(1), accepted);
	EXPECT_GT(scene.dice(2, 2), 0.92);
}

TEST_F(PanelTools, RefineOffersTheAnnotationsOfTheImage)
{
	ToolsScene scene(64, 48, 1);
	auto& ui = scene.ui();
	// Nothing to offer: one entry that changes nothing.
	scene.dialogs->choice = 0;
	ui.pushButtonRefine->click();
	EXPECT_EQ(scene.dialogs->menu, QStringList{"<None available>"});
	EXPECT_EQ(scene.count(0), scene.labels().elementCount());

	// A polyline around blob A, a spline elsewhere and a line, which is no outline.
	std::vector<Eigen::Vector3d> outline;
	for (const Eigen::Vector3d& p : toolsCircle(scene.volume.centreA, 10.0, 24))
		outline.push_back(scene.world(p));
	AnnotationModel& model = scene.window->annotations();
	auto addAnnotation = [&](GlPointBasedAnnotation* shape, const char* name)
	{
		shape->setName(name);
		model.add(new InteractiveObject(shape, model.createDefaultManipulator(shape), true), scene.volume.image.get());
	};
	addAnnotation(new GlPolyLine(outline, true), "Outline");
	auto* spline = new GlSpline();
	spline->setPoints({scene.world({2, 2, 0}), scene.world({9, 2, 0}), scene.world({5, 9, 0})});
	addAnnotation(spline, "Smooth");
	addAnnotation(new GlLine(scene.world({0, 0, 0}), scene.world({5, 5, 0})), "Ruler");
	ui.doubleSpinBoxNarrowBand->setValue(4.0);
	scene.dialogs->choice = 0;
	ui.pushButtonRefine->click();
	EXPECT_EQ(scene.dialogs->menu, (QStringList{"Outline", "Smooth"}));
	const Eigen::Vector3d a = scene.volume.centreA;
	EXPECT_EQ(toolsAt(scene, a, 0.0), 1);
	EXPECT_EQ(toolsAt(scene, a, 7.0), 1);
	EXPECT_EQ(toolsAt(scene, a, 10.0), 0);
	EXPECT_EQ(toolsAt(scene, a, 13.0), 2);
}

TEST_F(PanelTools, DiameterAndSurfaceSeedAVolume)
{
	ToolsScene scene(32, 32, 32);
	auto& ui = scene.ui();
	ui.pushButtonContour->click();
	ASSERT_EQ(scene.annotations().size(), 1u);
	auto* line = dynamic_cast<GlLine*>(scene.annotations()[0]->glObject());
	ASSERT_TRUE(line);
	EXPECT_EQ(line->name(), "Diagonal");
	// The diameter from (8, 15, 15) to (22, 15, 15): r = 7, a spindle of 1 along it, 2 beyond
	// √1.4 r in the box of ±10 voxels.
	line->setPoints({scene.world({8, 15, 15}), scene.world({22, 15, 15})});
	ui.pushButtonConvertContour->click();
	EXPECT_TRUE(scene.annotations().empty());
	EXPECT_EQ(scene.labels().at(15, 15, 15), 1);
	EXPECT_EQ(scene.labels().at(20, 15, 15), 1);
	EXPECT_EQ(scene.labels().at(15, 15, 20), 0);
	EXPECT_EQ(scene.labels().at(25, 15, 15), 2);
	EXPECT_EQ(scene.labels().at(26, 15, 15), 0);

	// A ball surface of radius 8 around the centre, named in the data model; band 4 mm, so seeds
	// 2 voxels inside and outside the surface. The surface is rasterised on a grid of its own and
	// brought back to the label grid at the nearest voxel, which may move the band by up to a
	// voxel: at least the shell within 0.8 voxel of the surface stays unlabelled.
	auto field = TypedImage<float>::create(Eigen::Vector3i(32, 32, 32));
	for (int z = 0; z < 32; ++z)
		for (int y = 0; y < 32; ++y)
			for (int x = 0; x < 32; ++x)
				field->at(x, y, z) = float(8.0 - (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(15.5)).norm());
	SharedImage fieldFrame(std::shared_ptr<MemImage>(std::move(field)));
	scene.window->dataModel().add(MarchingCubes::computeIsosurface(fieldFrame, 0.0), "Ball");
	ui.doubleSpinBoxNarrowBand->setValue(4.0);
	scene.dialogs->choice = 0;
	ui.pushButtonRefine->click();
	EXPECT_EQ(scene.dialogs->menu, QStringList{"Ball"});
	const Eigen::Vector3d c = Eigen::Vector3d::Constant(15.5);
	int wrong = 0;
	for (int z = 0; z < 32; ++z)
		for (int y = 0; y < 32; ++y)
			for (int x = 0; x < 32; ++x)
			{
				const double r = (Eigen::Vector3d(x, y, z) - c).norm();
				const uint8_t v = scene.labels().at(x, y, z);
				wrong += (r < 5.0 && v != 1) || (r > 7.2 && r < 8.8 && v != 0) || (v == 1 && r > 8.0) || (v == 2 && r < 8.0);
			}
	EXPECT_EQ(wrong, 0);
	EXPECT_GT(scene.count(2), 1000u);
}

TEST_F(PanelTools, PredictionSeedsEachObjectInTurn)
{
	Testing::FakePredictionModel::registerModel();
	QTemporaryDir settingsDir;
	QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
	{
		ToolsScene scene(64, 48, 1);
		auto& ui = scene.ui();
		const QTabBar* tabs = scene.panel->findChild<QTabBar*>();
		ASSERT_TRUE(tabs);
		EXPECT_EQ(tabs->tabText(tabs->count() - 1), "Predict");

		// The "..." button: a chosen file becomes the configuration, its folder is remembered;
		// a cancelled dialog changes nothing.
		const QString config = settingsDir.filePath("model.cfg");
		scene.dialogs->file = config;
		ui.toolButtonRandomForest->click();
		EXPECT_EQ(ui.lineEditPredictionConfig->text(), config);
		EXPECT_EQ(QSettings().value("lastDir/predictionConfigPath").toString(), settingsDir.path());
		scene.dialogs->file.clear();
		ui.toolButtonRandomForest->click();
		EXPECT_EQ(ui.lineEditPredictionConfig->text(), config);

		// Object 1 from a prediction of blob A, accepted.
		Testing::FakePredictionModel::centre = scene.volume.centreA;
		Testing::FakePredictionModel::radius = scene.volume.radius;
		ui.spinBoxInMargin->setValue(3);
		ui.spinBoxOutMargin->setValue(3);
		ui.pushButtonPredict->click();
		EXPECT_GT(scene.inBlob(1, 1).first, 100);
		EXPECT_EQ(scene.inBlob(1, 1).second, 0);
		EXPECT_EQ(scene.inBlob(2, 1).first, 0);
		ui.pushButtonRunSeg->click();
		ui.pushButtonAcceptContinue->click();
		const size_t accepted = scene.count(1);
		EXPECT_GT(scene.dice(1, 1), 0.92);

		// Object 2 from a prediction of blob B: seeds 2 and 3, object 1 kept, and Run runs.
		Testing::FakePredictionModel::centre = scene.volume.centreB;
		ui.pushButtonPredict->click();
		EXPECT_EQ(scene.count(1), accepted);
		EXPECT_GT(scene.inBlob(2, 2).first, 100);
		EXPECT_EQ(scene.inBlob(2, 2).second, 0);
		EXPECT_GT(scene.count(3), 100u);
		{
			Log::Capture log(Log::Warning);
			ui.pushButtonRunSeg->click();
			EXPECT_FALSE(log.contains("You must define both inside and outside labels"));
		}
		EXPECT_GT(scene.count(255), 20u);
		ui.pushButtonAccept->click();
		EXPECT_EQ(scene.count(1), accepted);
		EXPECT_GT(scene.dice(2, 2), 0.92);

		// A model that finds nothing: an error, and the label map stays.
		const std::vector<uint8_t> before(scene.labels().pointer(), scene.labels().pointer() + scene.labels().elementCount());
		ui.lineEditPredictionConfig->setText("empty");
		Log::Capture log(Log::Error);
		ui.pushButtonPredict->click();
		EXPECT_TRUE(log.contains("Could not initialize the segmentation", Log::Error));
		EXPECT_TRUE(std::equal(before.begin(), before.end(), scene.labels().pointer()));
	}
	FactoryRegistry::get().clear();
	Testing::FakePredictionModel::centre.reset();
	Testing::FakePredictionModel::radius = 6.0;
}

TEST_F(PanelTools, ExportAsAnnotationTracesTheResult)
{
	ToolsScene scene(64, 48, 1);
	auto& ui = scene.ui();
	scene.seedBlobA(1);
	ui.pushButtonRunSeg->click();
	const size_t marks = scene.count(255);
	ASSERT_GT(marks, 20u);
	// The default resolution on a 2D image is 32.6 pixels between points, too coarse for the
	// blob's outline of 72 pixels: it keeps the three points that still outline it. At resolution
	// 1 the points lie one pixel apart along the traced outline, at most 4/π times the circle.
	struct Case
	{
		int resolution;
		bool closed;
		int minPoints, maxPoints;
	};
	for (const Case& c : {Case{80, true, 4, 4}, Case{1, false, 64, 92}})
	{
		SCOPED_TRACE(c.resolution);
		for (InteractiveObject* annotation : scene.annotations())
			scene.window->annotations().remove(annotation, true);
		ui.horizontalSliderResolution->setValue(c.resolution);
		ui.checkBoxCloseAnnotation->setChecked(c.closed);
		ui.pushButtonExportAnnotation->click();
		// The result is not accepted: the tentative outline stays.
		EXPECT_EQ(scene.count(255), marks);
		const std::vector<InteractiveObject*> exported = scene.annotations();
		ASSERT_EQ(exported.size(), 1u);
		auto* contour = dynamic_cast<GlSpline*>(exported[0]->glObject());
		ASSERT_TRUE(contour);
		EXPECT_EQ(contour->name(), "Contour");
		EXPECT_EQ(contour->isClosed(), c.closed);
		EXPECT_GE(contour->numberOfPoints(), c.minPoints);
		EXPECT_LE(contour->numberOfPoints(), c.maxPoints);
		// Every point lies on the edge of blob A, and they go round it: their mean is its centre.
		Eigen::Vector2d mean = Eigen::Vector2d::Zero();
		const std::vector<Eigen::Vector3d> points = contour->points();
		for (size_t i = 0; i + 1 < points.size(); ++i)
		{
			const Eigen::Vector2d pixel = scene.volume.image->get(0)->worldToPixel(points[i]).head<2>();
			EXPECT_NEAR((pixel - scene.volume.centreA.head<2>()).norm(), scene.volume.radius, 1.5);
			mean += pixel / double(points.size() - 1);
		}
		EXPECT_LT((mean - scene.volume.centreA.head<2>()).norm(), 2.0);
	}
}
