// A panel opened on the host's label map that already holds objects: they keep their voxels and
// labels through a run and an accept, the new object takes a label above all of theirs, and a
// frame with no such label left is not segmented and takes no seeds (an error says why, the map
// stays as it is) for as long as it holds such objects.
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "sdk/core/Log.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlPolyLine.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/Mesh.h"
#include "tests/interactive/FakePredictionModel.h"
#include "tests/interactive/InteractivePanelScene.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace Quorvane;

namespace
{
	using InteractivePanelHostObjects = Testing::PaintTest;
}

TEST_F(InteractivePanelHostObjects, ObjectsKeepTheirLabelsAndANewObjectNeverTakesOne)
{
	// Each object is a 3 × 3 square along the bottom rows, away from the blobs; the seeds are
	// painted for blob A in frame 0. Known answers: the object label of frame 0 (the highest
	// label an object holds + 1, 1 for a frame without objects; 255 is no object) or, where that
	// would leave no background label below the reserved 254, a refused run.
	struct Case
	{
		const char* name;
		int frames;
		int objectFrame;
		std::vector<int> objects;
		bool watershed;
		int label; // 0: refused
	};
	const Case cases[] = {
		{"objects in frame 1 only", 2, 1, {1, 2, 3}, false, 1},
		{"objects in frame 1 only, watershed", 2, 1, {1, 2, 3}, true, 1},
		{"tentative marks beside objects 3 and 4", 1, 0, {255, 3, 4}, false, 5},
		{"objects 250 and 251", 1, 0, {250, 251}, true, 252},
		{"objects 1 and 253", 1, 0, {1, 253}, false, 0},
		{"objects 5 and 254", 1, 0, {5, 254}, true, 0},
		{"object 252", 1, 0, {252}, false, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Testing::InteractivePanelScene scene(64, 48, 1, c.watershed, c.frames, true);
		scene.close();
		auto& map = static_cast<TypedImage<uint8_t>&>(*scene.volume.labels->mem(c.objectFrame));
		for (size_t i = 0; i < c.objects.size(); ++i)
			for (int y = 44; y < 47; ++y)
				for (int x = 0; x < 3; ++x)
					map.at(int(i) * 4 + x, y, 0) = uint8_t(c.objects[i]);
		scene.volume.labels->get(c.objectFrame)->setDirtyMem();
		Log::Capture capture(Log::Error);
		scene.open(c.watershed);
		scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
		scene.ui().spinBoxSize->setValue(4);
		const int L = c.label ? c.label : 1;
		EXPECT_EQ(scene.algorithm->currentObjectLabel(0), L);
		scene.paintObject(scene.volume.centreA, scene.volume.centreB);
		const TypedImage<uint8_t>& labels = scene.labels();
		const std::vector<uint8_t> seeds(labels.pointer(), labels.pointer() + labels.elementCount());
		scene.click(scene.ui().pushButtonRunSeg);
		scene.click(scene.ui().pushButtonAcceptContinue);
		if (!c.label)
		{
			EXPECT_EQ(scene.algorithm->status(), Algorithm::Error);
			EXPECT_TRUE(std::equal(seeds.begin(), seeds.end(), labels.pointer())) << "the map after the accept";
			EXPECT_TRUE(capture.contains("no object label above its objects is left, so no object is segmented in it"));
			continue;
		}
		EXPECT_EQ(scene.algorithm->status(), Algorithm::Success);
		// 252 is the last object label: its background goes as any other's, and the frame is then
		// refused, with the label kept.
		const int next = std::min(L + 1, 252);
		const uint8_t rest = 0;
		EXPECT_EQ(scene.algorithm->currentObjectLabel(0), next) << "the next object's label";
		size_t wrongObjects = 0, missing = 0, stray = 0;
		const TypedImage<uint8_t>& result = scene.labels();
		for (int y = 0; y < 48; ++y)
			for (int x = 0; x < 64; ++x)
			{
				const uint8_t v = result.at(x, y, 0);
				const size_t square = size_t(x / 4);
				const bool inSquare = c.objectFrame == 0 && y >= 44 && y < 47 && x % 4 < 3 && square < c.objects.size();
				if (inSquare && c.objects[square] != 255)
				{
					wrongObjects += v != c.objects[square];
					continue;
				}
				const bool inBlob = (Eigen::Vector3d(x, y, 0) - scene.volume.centreA).norm() < scene.volume.radius - 2.0;
				missing += inBlob && v != L;
				stray += !inBlob && v != rest && v != L;
			}
		EXPECT_EQ(wrongObjects, 0u) << "voxels of the objects there before";
		EXPECT_EQ(missing, 0u) << "voxels of blob A not accepted as " << L;
		EXPECT_LE(stray, 30u) << "voxels outside blob A neither " << int(rest) << " nor " << L;
		for (int f = 1; f < c.frames; ++f)
		{
			const auto& other = static_cast<const TypedImage<uint8_t>&>(*scene.volume.labels->mem(f));
			std::vector<uint8_t> want(other.elementCount(), 0);
			for (size_t i = 0; i < c.objects.size(); ++i)
				for (int y = 44; y < 47; ++y)
					for (int x = 0; x < 3; ++x)
						want[size_t(y * 64 + int(i) * 4 + x)] = f == c.objectFrame ? uint8_t(c.objects[i]) : 0;
			EXPECT_TRUE(std::equal(want.begin(), want.end(), other.pointer())) << "frame " << f;
		}
	}
}

TEST_F(InteractivePanelHostObjects, NoSeedsGoIntoAFrameRefusedForItsObjectsUntilTheyAreGone)
{
	// The host's map holds objects 1, 2 and 252 (3 × 3 squares, away from the blobs): no object
	// label is left above them, so every action that writes seeds leaves the map as it is, with
	// the error. Cleared (Clear, Yes), the frame holds nothing: the same action writes its seeds,
	// and a run with seeds for blob A segments it.
	struct SeedWriter
	{
		const char* name;
		bool volume;
		/// Writes seeds for blob A; afterwards the map holds `written` somewhere.
		std::function<void(Testing::InteractivePanelScene&)> write;
		uint8_t written;
		/// The seeds it writes are enough for a run.
		bool complete;
	};
	auto clickAt = [](Testing::InteractivePanelScene& scene, const Eigen::Vector2d& pixel)
	{
		scene.view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, scene.at(pixel), GUI::LeftButton, GUI::LeftButton));
		scene.view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, scene.at(pixel), GUI::LeftButton, GUI::NoButton));
	};
	auto outlineOfA = [](const Testing::InteractivePanelScene& scene, double radius)
	{
		std::vector<Eigen::Vector3d> points;
		for (int k = 0; k < 24; ++k)
		{
			const double t = (k + 0.5) * 2.0 * M_PI / 24.0;
			points.push_back(scene.volume.centreA + radius * Eigen::Vector3d(std::cos(t), std::sin(t), 0.0));
		}
		return points;
	};
	const SeedWriter writers[] = {
		{"an object stroke", false,
		 [](auto& scene)
		 {
			 scene.click(scene.ui().pushButtonDrawIn);
			 const Eigen::Vector3d& c = scene.volume.centreA;
			 scene.stroke({{c.x() - 4, c.y()}, {c.x() + 4, c.y()}});
		 },
		 1, false},
		{"a background stroke", false,
		 [](auto& scene)
		 {
			 scene.click(scene.ui().pushButtonDrawOut);
			 const Eigen::Vector3d& c = scene.volume.centreB;
			 scene.stroke({{c.x(), c.y() - 4}, {c.x(), c.y() + 4}});
		 },
		 2, false},
		{"a contour converted", false,
		 [&](auto& scene)
		 {
			 scene.click(scene.ui().pushButtonContour);
			 for (const Eigen::Vector3d& p : outlineOfA(scene, scene.volume.radius))
				 clickAt(scene, p.head<2>());
			 scene.click(scene.ui().pushButtonConvertContour);
			 scene.click(scene.ui().pushButtonRemoveContour);
		 },
		 1, true},
		{"an outline's initialisation", false,
		 [&](auto& scene)
		 {
			 AnnotationModel& annotations = scene.window->annotations();
			 std::vector<Eigen::Vector3d> outline;
			 for (const Eigen::Vector3d& p : outlineOfA(scene, scene.volume.radius))
				 outline.push_back(scene.volume.image->get(0)->pixelToWorld(p));
			 auto* shape = new GlPolyLine(outline, true);
			 shape->setName("Outline");
			 auto* annotation = new InteractiveObject(shape, annotations.createDefaultManipulator(shape), true);
			 annotations.add(annotation, scene.volume.image.get());
			 scene.ui().doubleSpinBoxNarrowBand->setValue(4.0);
			 scene.dialogs->choice = 0;
			 scene.click(scene.ui().pushButtonRefine);
			 annotations.remove(annotation, true);
		 },
		 1, true},
		{"a prediction", false,
		 [](auto& scene)
		 {
			 Testing::FakePredictionModel::centre = scene.volume.centreA;
			 Testing::FakePredictionModel::radius = scene.volume.radius;
			 scene.ui().spinBoxInMargin->setValue(3);
			 scene.ui().spinBoxOutMargin->setValue(3);
			 scene.ui().lineEditPredictionConfig->setText("model.cfg");
			 scene.click(scene.ui().pushButtonPredict);
		 },
		 1, true},
		{"a diameter converted", true,
		 [](auto& scene)
		 {
			 scene.click(scene.ui().pushButtonContour);
			 auto* line = dynamic_cast<GlLine*>(scene.window->annotations().getAll().at(0)->glObject());
			 ASSERT_TRUE(line);
			 const Eigen::Vector3d& c = scene.volume.centreA;
			 const Eigen::Vector3d r(scene.volume.radius, 0, 0);
			 line->setPoints({scene.volume.image->get(0)->pixelToWorld(c - r), scene.volume.image->get(0)->pixelToWorld(c + r)});
			 scene.click(scene.ui().pushButtonConvertContour);
			 scene.click(scene.ui().pushButtonRemoveContour);
		 },
		 1, true},
		{"a surface's initialisation", true,
		 [](auto& scene)
		 {
			 const Eigen::Vector3i n = scene.volume.size;
			 auto field = TypedImage<float>::create(n);
			 for (int z = 0; z < n.z(); ++z)
				 for (int y = 0; y < n.y(); ++y)
					 for (int x = 0; x < n.x(); ++x)
						 field->at(x, y, z) = float(scene.volume.radius - (Eigen::Vector3d(x, y, z) - scene.volume.centreA).norm());
			 SharedImage fieldFrame(std::shared_ptr<MemImage>(std::move(field)));
			 fieldFrame.setMatrix(scene.volume.image->get(0)->matrix());
			 if (scene.window->dataModel().getAll().size() == 0)
				 scene.window->dataModel().add(MarchingCubes::computeIsosurface(fieldFrame, 0.0), "Ball");
			 scene.ui().doubleSpinBoxNarrowBand->setValue(4.0);
			 scene.dialogs->choice = 0;
			 scene.click(scene.ui().pushButtonRefine);
		 },
		 1, true},
	};
	Testing::FakePredictionModel::registerModel();
	for (const SeedWriter& w : writers)
	{
		SCOPED_TRACE(w.name);
		Testing::InteractivePanelScene scene(w.volume ? 32 : 64, w.volume ? 32 : 48, w.volume ? 32 : 1, false, 1, true);
		scene.close();
		auto& map = static_cast<TypedImage<uint8_t>&>(*scene.volume.labels->mem(0));
		const int bottom = map.height() - 4;
		for (const int object : {1, 2, 252})
			for (int y = bottom; y < bottom + 3; ++y)
				for (int x = 0; x < 3; ++x)
					map.at((object % 3) * 8 + x, y, 0) = uint8_t(object);
		scene.volume.labels->get(0)->setDirtyMem();
		scene.open(false);
		scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
		scene.ui().spinBoxSize->setValue(4);
		const std::vector<uint8_t> objects(map.pointer(), map.pointer() + map.elementCount());
		{
			Log::Capture capture(Log::Error);
			w.write(scene);
			EXPECT_TRUE(std::equal(objects.begin(), objects.end(), scene.labels().pointer())) << "the refused frame";
			EXPECT_TRUE(capture.contains("holds label 252: no object label above its objects is left"));
		}

		scene.dialogs->answer = Dialogs::Yes;
		scene.click(scene.ui().pushButtonClear);
		scene.dialogs->answer = Dialogs::No;
		ASSERT_EQ(scene.count(0), scene.labels().elementCount());
		Log::Capture capture(Log::Error);
		w.write(scene);
		EXPECT_GT(scene.count(w.written), 0u) << "seeds in the cleared frame";
		if (!w.complete)
			scene.paintObject(scene.volume.centreA, scene.volume.centreB);
		scene.click(scene.ui().pushButtonRunSeg);
		EXPECT_EQ(scene.algorithm->status(), Algorithm::Success) << "the run in the cleared frame";
		EXPECT_GT(scene.count(255), 20u);
		EXPECT_FALSE(capture.contains("no object label above its objects is left"));
	}
	FactoryRegistry::get().clear();
	Testing::FakePredictionModel::centre.reset();
	Testing::FakePredictionModel::radius = 6.0;
}
