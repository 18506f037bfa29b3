// The host adds a frame to the image and the label map, or removes one, while the interactive
// segmentation panel is open. A stroke's undo belongs to the label frame it was drawn into: once
// frames before it are removed, the frame now at its index takes nothing back; and the object
// label belongs to its frame, whichever frame is removed.
// When a frame is added, what the panel knows of the frames it had stays: another tool's object
// of 255 is not taken for the panel's tentative result, and an object under the panel's seeds
// gets its voxels back when the panel closes. The added frame is read as a panel opening on it reads it: its
// objects are kept and its first object label is the one above them. Known answers: a 3 × 3
// object keeps its 9 voxels; the blob segmented in the added frame beside object 7 is object 8;
// another tool's object in the frame now at the stroke's index keeps its 9 voxels.
#include "PaintTestSupport.h"
#include "tests/interactive/InteractivePanelScene.h"

#include "sdk/core/Log.h"

#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Quorvane;

namespace
{
	enum class BeforeTheFrameIsAdded
	{
		/// Another tool writes a 3 × 3 object of 255 beside blob A, inside the box a run solves;
		/// after the frame is added, Run and Accept.
		OtherToolsMarksBesideTheSeeds,
		/// Another tool's 3 × 3 object of 7 lies under the object seeds across blob A; after the
		/// frame is added, the panel closes.
		ObjectUnderTheSeeds,
		/// Nothing: the added frame holds an object of 7 in a corner; seeds, Run and Accept in it.
		Nothing
	};
	struct FramesAddedRow
	{
		const char* name;
		int depth;
		bool watershed;
		BeforeTheFrameIsAdded before;
	};

	class InteractivePanelFrameCount : public Testing::PaintTest
	{
	};

	/// A 3 × 3 block of `label` with its first voxel at (x, y) in slice z of frame `index`.
	void writeAddedFrameObject(SharedImageSet& labels, int index, int x0, int y0, int z, std::uint8_t label)
	{
		auto& l = static_cast<TypedImage<std::uint8_t>&>(*labels.mem(index));
		for (int y = y0; y < y0 + 3; ++y)
			for (int x = x0; x < x0 + 3; ++x)
				l.at(x, y, z) = label;
		labels.get(index)->setDirtyMem();
	}

	size_t addedFrameCount(const SharedImageSet& labels, int index, std::uint8_t value)
	{
		const auto& l = static_cast<const TypedImage<std::uint8_t>&>(*labels.mem(index));
		return size_t(std::count(l.pointer(), l.pointer() + l.elementCount(), value));
	}
}

TEST_F(InteractivePanelFrameCount, TheFramesThePanelHadKeepTheirRecordAndTheNewOneIsReadAsAtOpening)
{
	const FramesAddedRow rows[] = {
		{"2D random walker, another tool's 255 beside the seeds", 1, false,
		 BeforeTheFrameIsAdded::OtherToolsMarksBesideTheSeeds},
		{"2D watershed, another tool's 255 beside the seeds", 1, true, BeforeTheFrameIsAdded::OtherToolsMarksBesideTheSeeds},
		{"3D random walker, another tool's 255 beside the seeds", 12, false,
		 BeforeTheFrameIsAdded::OtherToolsMarksBesideTheSeeds},
		{"2D random walker, object under the seeds", 1, false, BeforeTheFrameIsAdded::ObjectUnderTheSeeds},
		{"3D watershed, object under the seeds", 12, true, BeforeTheFrameIsAdded::ObjectUnderTheSeeds},
		{"2D random walker, seeds in the added frame", 1, false, BeforeTheFrameIsAdded::Nothing},
		{"2D watershed, seeds in the added frame", 1, true, BeforeTheFrameIsAdded::Nothing},
		{"3D random walker, seeds in the added frame", 12, false, BeforeTheFrameIsAdded::Nothing},
	};
	for (const FramesAddedRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(40, 36, row.depth, row.watershed, 1, true);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
		SharedImageSet& labels = *scene.volume.labels;
		const Eigen::Vector3d a = scene.centreA();
		const Eigen::Vector3d b = scene.centreB();
		const int z = int(a.z());
		if (row.before == BeforeTheFrameIsAdded::ObjectUnderTheSeeds)
			writeAddedFrameObject(labels, 0, int(a.x()) - 1, int(a.y()) - 1, z, 7);
		if (row.before != BeforeTheFrameIsAdded::Nothing)
		{
			scene.paintObject(a, b);
			if (row.before == BeforeTheFrameIsAdded::OtherToolsMarksBesideTheSeeds)
			{
				writeAddedFrameObject(labels, 0, int(a.x()) + 3, int(a.y()) + 3, z, 255);
				// The panel sees the other tool's 255 and refuses the frame.
				scene.click(scene.ui().pushButtonRunSeg);
			}
		}

		// The host adds a frame (an empty label frame) to the image and to the label map.
		for (SharedImageSet* set : {scene.volume.image.get(), scene.volume.labels.get()})
		{
			const SharedImage& first = *set->get(0);
			auto copy = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(first.mem()->clone()));
			copy->setMatrix(first.matrix());
			set->add(copy);
		}
		auto& added = static_cast<TypedImage<std::uint8_t>&>(*labels.mem(1));
		std::fill(added.pointer(), added.pointer() + added.elementCount(), std::uint8_t(0));

		switch (row.before)
		{
		case BeforeTheFrameIsAdded::OtherToolsMarksBesideTheSeeds:
			scene.click(scene.ui().pushButtonRunSeg);
			scene.dialogs->answer = Dialogs::No;
			scene.click(scene.ui().pushButtonAccept);
			EXPECT_EQ(addedFrameCount(labels, 0, 255), 9u) << "the other tool's object of 255 keeps its 9 voxels";
			break;
		case BeforeTheFrameIsAdded::ObjectUnderTheSeeds:
			ASSERT_LT(addedFrameCount(labels, 0, 7), 9u) << "the seeds cover the object";
			scene.close();
			EXPECT_EQ(addedFrameCount(labels, 0, 7), 9u) << "the object gets its voxels back at the close";
			break;
		case BeforeTheFrameIsAdded::Nothing:
			writeAddedFrameObject(labels, 1, 35, 31, z, 7);
			scene.volume.image->selection().setFocus(1);
			scene.paintObject(a, b);
			EXPECT_EQ(addedFrameCount(labels, 1, 7), 9u) << "the object of the added frame keeps its 9 voxels";
			scene.click(scene.ui().pushButtonRunSeg);
			scene.dialogs->answer = Dialogs::No;
			scene.click(scene.ui().pushButtonAcceptContinue);
			EXPECT_EQ(addedFrameCount(labels, 1, 7), 9u) << "the object of the added frame keeps its 9 voxels";
			EXPECT_GT(addedFrameCount(labels, 1, 8), 0u) << "the blob is accepted above it, as object 8";
			break;
		}
	}
}

namespace
{
	enum class AfterTheRemoval
	{
		UndoButton,
		CtrlZ,
		/// Frame 0 holds an accepted object (label 2 next) and the focused frame 1 seeds of 1
		/// and 2 before the host removes a frame; then Run and Accept.
		RunAndAccept,
		/// Frames 0 and 1 hold seeds; Run in frame 0, the host removes it (the focus stays at
		/// index 0, on the former frame 1) and the user clicks Accept.
		AcceptTheRemovedFramesResult
	};
	struct FrameRemovedRow
	{
		const char* name;
		int depth;
		bool watershed;
		AfterTheRemoval after;
		/// The frame the host removes (-1: none).
		int removed;
	};

	std::uint8_t voxelAt(const SharedImageSet& labels, int index, const Eigen::Vector3d& p)
	{
		const auto& l = static_cast<const TypedImage<std::uint8_t>&>(*labels.mem(index));
		return l.at(int(p.x()), int(p.y()), int(p.z()));
	}
}

// The host removes a frame from the image and the label map while the panel is open. A stroke's
// undo belongs to the frame it was drawn into, and the object label to its frame: the seeds of
// the focused frame stay the object's (1) and its background (2) whichever frame goes, and Run
// segments blob A as object 1 with blob B as background.
TEST_F(InteractivePanelFrameCount, StrokesAndObjectLabelsBelongToTheirFrameWhenAnotherIsRemoved)
{
	const FrameRemovedRow rows[] = {
		{"2D random walker, Undo", 1, false, AfterTheRemoval::UndoButton, 0},
		{"2D watershed, Ctrl+Z", 1, true, AfterTheRemoval::CtrlZ, 0},
		{"3D random walker, Ctrl+Z", 12, false, AfterTheRemoval::CtrlZ, 0},
		{"3D watershed, Undo", 12, true, AfterTheRemoval::UndoButton, 0},
		{"2D random walker, the frame before removed, Run", 1, false, AfterTheRemoval::RunAndAccept, 0},
		{"2D watershed, the frame before removed, Run", 1, true, AfterTheRemoval::RunAndAccept, 0},
		{"2D random walker, the last frame removed, Run", 1, false, AfterTheRemoval::RunAndAccept, 2},
		{"2D watershed, nothing removed, Run", 1, true, AfterTheRemoval::RunAndAccept, -1},
		{"2D random walker, the result's frame removed, Accept", 1, false, AfterTheRemoval::AcceptTheRemovedFramesResult, 0},
		{"2D watershed, the result's frame removed, Accept", 1, true, AfterTheRemoval::AcceptTheRemovedFramesResult, 0},
		{"3D random walker, the result's frame removed, Accept", 12, false, AfterTheRemoval::AcceptTheRemovedFramesResult,
		 0},
		{"3D random walker, the frame before removed, Run", 12, false, AfterTheRemoval::RunAndAccept, 0},
		{"3D random walker, nothing removed, Run", 12, false, AfterTheRemoval::RunAndAccept, -1},
		{"3D watershed, the frame before removed, Run", 12, true, AfterTheRemoval::RunAndAccept, 0},
	};
	for (const FrameRemovedRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(40, 36, row.depth, row.watershed, 3, true);
		SharedImageSet& labels = *scene.volume.labels;
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		const Eigen::Vector3d a = scene.centreA();
		const Eigen::Vector3d b = scene.centreB();
		if (row.after == AfterTheRemoval::AcceptTheRemovedFramesResult)
		{
			scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
			scene.volume.image->selection().setFocus(1);
			scene.paintObject(a, b);
			scene.volume.image->selection().setFocus(0);
			scene.paintObject(a, b);
			scene.click(scene.ui().pushButtonRunSeg);
			const auto& next = static_cast<const TypedImage<std::uint8_t>&>(*labels.mem(1));
			const std::vector<std::uint8_t> seeds(next.pointer(), next.pointer() + next.elementCount());
			scene.volume.image->remove(row.removed);
			labels.remove(row.removed);
			ASSERT_EQ(scene.volume.image->focusedIndex(), 0) << "the focus stays at index 0";
			scene.dialogs->answer = Dialogs::No;
			scene.click(scene.ui().pushButtonAccept);
			const auto& now = static_cast<const TypedImage<std::uint8_t>&>(*labels.mem(0));
			EXPECT_TRUE(std::equal(seeds.begin(), seeds.end(), now.pointer()))
				<< "the former frame 1 keeps its seeds and takes none of frame 0's result";
			continue;
		}
		if (row.after == AfterTheRemoval::RunAndAccept)
		{
			scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
			scene.paintObject(a, b);
			scene.click(scene.ui().pushButtonRunSeg);
			scene.dialogs->answer = Dialogs::No;
			scene.click(scene.ui().pushButtonAcceptContinue);
			ASSERT_EQ(scene.algorithm->currentObjectLabel(0), 2) << "frame 0 goes on with object 2";
			scene.volume.image->selection().setFocus(1);
			scene.paintObject(a, b);
			const int focused = row.removed == 0 ? 0 : 1;
			if (row.removed >= 0)
			{
				scene.volume.image->remove(row.removed);
				labels.remove(row.removed);
			}
			scene.volume.image->selection().setFocus(focused);
			ASSERT_EQ(voxelAt(labels, focused, a), 1) << "the focused frame holds the object seeds";
			Log::Capture log(Log::Warning);
			scene.click(scene.ui().pushButtonRunSeg);
			EXPECT_FALSE(log.contains("both inside and outside", Log::Warning)) << "the seeds are the object's";
			EXPECT_EQ(scene.algorithm->currentObjectLabel(focused), 1) << "the frame keeps its object label";
			scene.click(scene.ui().pushButtonAccept);
			EXPECT_EQ(voxelAt(labels, focused, a), 1) << "blob A is object 1";
			EXPECT_EQ(voxelAt(labels, focused, b), 2) << "blob B is its background";
			continue;
		}
		// Frame 2 holds another tool's objects 1 (across blob A) and 5 when the panel opens.
		writeAddedFrameObject(labels, 2, int(a.x()) - 1, int(a.y()) - 1, int(a.z()), 1);
		writeAddedFrameObject(labels, 2, 35, 31, int(a.z()), 5);
		scene.open(row.watershed);
		scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
		scene.volume.image->selection().setFocus(1);
		scene.click(scene.ui().pushButtonDrawIn);
		scene.stroke({{a.x() - 4, a.y()}, {a.x() + 4, a.y()}});
		const size_t painted = addedFrameCount(labels, 1, 1);
		ASSERT_GT(painted, 0u) << "the stroke paints object seeds into frame 1";

		scene.volume.image->remove(row.removed);
		labels.remove(row.removed);
		ASSERT_EQ(addedFrameCount(labels, 1, 1), 9u) << "frame 2 is now frame 1";
		if (row.after == AfterTheRemoval::CtrlZ)
			scene.view->handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier));
		else
			scene.click(scene.ui().pushButtonUndo);
		EXPECT_EQ(addedFrameCount(labels, 1, 1), 9u) << "the object now at the stroke's index keeps its 9 voxels";
		EXPECT_EQ(addedFrameCount(labels, 0, 1), painted) << "the stroke's frame keeps the stroke";
	}
}
