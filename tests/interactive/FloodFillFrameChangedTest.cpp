// The labeling flood fill while its worker thread runs: the GUI thread keeps handling posted
// events then, so another tool may write the label frame, the host may put another frame in its
// place or the focus may move before the fill is handed back. The fill writes only into the frame
// it was asked for, as it was when asked; otherwise it writes nothing, and an undo after it never
// takes back what another tool wrote.
#include "PaintTestSupport.h"
#include "ThreadGate.h"

#include "../support/QtTestApplication.h"
#include "interactive/LabelingManipulator.h"

#include <QMetaObject>

#include <string>
#include <vector>

using namespace Quorvane;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;

namespace
{
	using FloodFillFrameChanged = Testing::PaintTest;
	constexpr int fillChangedSize = 12;

	/// Two frames of 12×12 label 0; frame 0 focused.
	struct FillChangedScene
	{
		FillChangedScene()
		{
			for (int f = 0; f < 2; ++f)
			{
				image.add(makeSet<float>({fillChangedSize, fillChangedSize, 1}, Eigen::Vector3d::Ones(),
										 [](int, int, int) { return 0.0f; }, Data::NONE)
							  ->getShared(0));
				labels.add(makeLabels({fillChangedSize, fillChangedSize, 1}, Eigen::Vector3d::Ones())->getShared(0));
			}
			labels.setModality(Data::LABEL);
			image.selection().setFocus(0);
			labels.selection().setFocus(0);
		}
		/// Another tool's object: label 9 on the square [2, 5)² of `frame`.
		void writeOtherObject(int frame)
		{
			auto& l = static_cast<TypedImage<std::uint8_t>&>(*labels.mem(frame));
			for (int y = 2; y < 5; ++y)
				for (int x = 2; x < 5; ++x)
					l.at(x, y) = 9;
			labels.get(frame)->setDirtyMem();
		}
		std::vector<int> frameValues(int frame) const
		{
			const auto& l = labelsOf(labels, frame);
			return std::vector<int>(l.pointer(), l.pointer() + l.elementCount());
		}

		SharedImageSet image;
		SharedImageSet labels;
	};

	/// A frame of `background`, with the other tool's object where `withObject` says.
	std::vector<int> fillChangedFrame(int background, bool withObject)
	{
		std::vector<int> v(std::size_t(fillChangedSize * fillChangedSize), background);
		if (withObject)
			for (int y = 2; y < 5; ++y)
				for (int x = 2; x < 5; ++x)
					v[std::size_t(y * fillChangedSize + x)] = 9;
		return v;
	}

	struct FillChangedCase
	{
		std::string name;
		/// What happens on the GUI thread while the worker fills frame 0 with label 2.
		std::function<void(FillChangedScene&)> meanwhile;
		bool filled;
		/// Frames 0 and 1 after the fill, then after an undo.
		std::vector<int> frame0AfterFill, frame1AfterFill, frame0AfterUndo, frame1AfterUndo;
	};
}

TEST_F(FloodFillFrameChanged, FloodFillWritesOnlyTheFrameItWasAskedForAsItWas)
{
	TestSupport::qtApplication();
	const std::vector<int> empty = fillChangedFrame(0, false), full = fillChangedFrame(2, false),
						   object = fillChangedFrame(0, true);
	const std::vector<FillChangedCase> cases = {
		{"nothing", [](FillChangedScene&) {}, true, full, empty, empty, empty},
		{"another tool writes frame 0", [](FillChangedScene& s) { s.writeOtherObject(0); }, false, object, empty,
		 object, empty},
		{"another tool writes frame 1", [](FillChangedScene& s) { s.writeOtherObject(1); }, true, full, object, empty,
		 object},
		{"the focus moves to frame 1",
		 [](FillChangedScene& s)
		 {
			 s.image.selection().setFocus(1);
			 s.labels.selection().setFocus(1);
		 },
		 true, full, empty, empty, empty},
		{"the host puts an empty frame in place of frame 0",
		 [](FillChangedScene& s)
		 { s.labels.replace(0, makeLabels({fillChangedSize, fillChangedSize, 1}, Eigen::Vector3d::Ones())->getShared(0)); },
		 false, empty, empty, empty, empty},
	};
	for (const FillChangedCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		FillChangedScene scene;
		LabelingManipulator m(&scene.image, &scene.labels, nullptr, LabelingManipulator::FloodFill);
		m.setLabel(2);
		Testing::ThreadGate gate;
		m.setFillComputedHook([&gate] { gate.pass(); });
		QMetaObject::invokeMethod(
			&TestSupport::qtApplication(),
			[&]
			{
				c.meanwhile(scene);
				gate.open();
			},
			Qt::QueuedConnection);
		m.recordUndo();
		EXPECT_EQ(m.sceneEventFloodFill(scene.image.get(0)->pixelToWorld({6.0, 6.0, 0.0})), c.filled);
		EXPECT_EQ(scene.frameValues(0), c.frame0AfterFill);
		EXPECT_EQ(scene.frameValues(1), c.frame1AfterFill);
		m.undo();
		EXPECT_EQ(scene.frameValues(0), c.frame0AfterUndo);
		EXPECT_EQ(scene.frameValues(1), c.frame1AfterUndo);
	}
}

// The host put a label frame of twice the image's spacing in place of frame 0, split by a wall of 7
// at column 8: the fill starts at the label voxel under the point, whatever the image's grid.
TEST_F(FloodFillFrameChanged, TheFillStartsAtTheLabelVoxelUnderThePoint)
{
	TestSupport::qtApplication();
	FillChangedScene scene;
	const auto wall = [](int x, int, int) { return std::uint8_t(x == 8 ? 7 : 0); };
	auto coarse = makeLabels({fillChangedSize, fillChangedSize, 1}, Eigen::Vector3d(2.0, 2.0, 1.0), wall)->getShared(0);
	coarse->setMatrix(scene.labels.get(0)->matrix());
	ASSERT_TRUE(scene.labels.replace(0, coarse));
	LabelingManipulator m(&scene.image, &scene.labels, nullptr, LabelingManipulator::FloodFill);
	m.setLabel(2);
	// Image pixel (9, 6), right of the wall in the image's grid, lies left of it in the label frame's.
	const Eigen::Vector3d point = scene.image.get(0)->pixelToWorld({9.0, 6.0, 0.0});
	ASSERT_LT(coarse->worldToPixel(point).x(), 7.5) << coarse->worldToPixel(point).transpose();
	EXPECT_TRUE(m.sceneEventFloodFill(point));
	std::vector<int> expected(std::size_t(fillChangedSize * fillChangedSize));
	for (int y = 0; y < fillChangedSize; ++y)
		for (int x = 0; x < fillChangedSize; ++x)
			expected[std::size_t(y * fillChangedSize + x)] = x < 8 ? 2 : wall(x, y, 0);
	EXPECT_EQ(scene.frameValues(0), expected);
}
