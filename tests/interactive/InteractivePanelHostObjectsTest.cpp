// A panel opened on the host's label map that already holds objects: they keep their voxels and
// labels through a run and an accept, the new object takes a label above all of theirs, and a
// frame with no such label left is not segmented (an error says why, the map stays as it is).
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "sdk/core/Log.h"
#include "tests/interactive/InteractivePanelScene.h"

#include <QSlider>
#include <QSpinBox>

#include <algorithm>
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
		// 252 is the last object label: its background stays, and no next object follows.
		const int next = std::min(L + 1, 252);
		const uint8_t rest = L == 252 ? uint8_t(253) : uint8_t(0);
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
