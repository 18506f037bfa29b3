// A brush stroke of the interactive segmentation panel while something else changes the map
// between its press and its release: another tool writes an object (of any label, the stroke's
// object label too), the host puts a frame off the image's grid in the stroke's frame's place or
// moves that frame off the grid, or the focus moves to another frame. The stroke paints only into
// the frame it started in, and only while that frame is in place, on the image's grid, focused and
// unchanged by others (it ends there); what another tool wrote meanwhile stays that tool's object.
// Known answers: the host's frame and the frame the focus moved to keep every value they held
// then; another tool's 4 × 4 object of label v keeps its 16 voxels through a run and an accept
// beside it, which takes the label above it (v + 1), and, written ahead of the stroke, at the
// stroke's end and once the panel closes.
#include "PaintTestSupport.h"
#include "tests/interactive/InteractivePanelScene.h"

#include "sdk/gl/InputEvent.h"

#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Quorvane;

namespace
{
	enum class Meanwhile
	{
		/// Another tool writes a 4 × 4 object of the row's label across blob B.
		OtherToolWrites,
		/// Another tool writes a 4 × 4 object of label 9 where the rest of the stroke goes.
		OtherToolWritesAhead,
		/// The host puts a frame of the same size and twice the spacing in place.
		HostPutsCoarserFrame,
		/// The host puts a frame of the same size moved by 2.5 voxels in place.
		HostPutsMovedFrame,
		/// The host moves the stroke's frame itself by 3 voxels.
		HostMovesTheFrame,
		/// The focus moves to frame 1, which holds another tool's object of 254 (refused).
		FocusToRefusedFrame,
		/// The focus moves to frame 1, which holds another tool's object of 7.
		FocusToFrameWithObject
	};
	struct InterruptedStrokeRow
	{
		const char* name;
		int depth;
		bool watershed;
		Meanwhile meanwhile;
		/// The label another tool writes.
		std::uint8_t label = 9;
	};

	class InteractivePanelStrokeInterrupted : public Testing::PaintTest
	{
	};

	std::vector<std::uint8_t> interruptedFrameBytes(const SharedImageSet& labels, int index)
	{
		const MemImage& m = *labels.mem(index);
		const auto* p = static_cast<const std::uint8_t*>(m.pointer());
		return std::vector<std::uint8_t>(p, p + m.byteSize());
	}

	/// A 4 × 4 block of `label` centred at (x, y) in slice z of frame `index`.
	void writeInterruptingObject(SharedImageSet& labels, int index, const Eigen::Vector3d& centre, std::uint8_t label)
	{
		auto& l = static_cast<TypedImage<std::uint8_t>&>(*labels.mem(index));
		for (int y = int(centre.y()) - 2; y < int(centre.y()) + 2; ++y)
			for (int x = int(centre.x()) - 2; x < int(centre.x()) + 2; ++x)
				l.at(x, y, int(centre.z())) = label;
		labels.get(index)->setDirtyMem();
	}

	/// A frame of the size of frame `index`, with twice its spacing or moved by 2.5 voxels.
	std::shared_ptr<SharedImage> offGridOnTheSameSize(const SharedImageSet& labels, int index, bool coarser)
	{
		const SharedImage& old = *labels.get(index);
		const ImageDescriptor d = old.descriptor();
		ImageDescriptor nd(PixelType::UByte, d.dimensions());
		nd.setSpacing(coarser ? 2.0 * d.spacing : d.spacing, d.isMetric);
		auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(TypedImage<std::uint8_t>::zeros(nd)));
		Eigen::Matrix4d matrix = old.matrix();
		if (!coarser)
			matrix(0, 3) += 2.5;
		frame->setMatrix(matrix);
		return frame;
	}
}

TEST_F(InteractivePanelStrokeInterrupted, TheStrokePaintsOnlyIntoItsFrameAndKeepsWhatOthersWrote)
{
	const InterruptedStrokeRow rows[] = {
		{"2D random walker, another tool writes", 1, false, Meanwhile::OtherToolWrites},
		{"2D watershed, another tool writes", 1, true, Meanwhile::OtherToolWrites},
		{"3D random walker, another tool writes", 12, false, Meanwhile::OtherToolWrites},
		{"2D random walker, another tool writes the object label", 1, false, Meanwhile::OtherToolWrites, 1},
		{"3D watershed, another tool writes the object label", 12, true, Meanwhile::OtherToolWrites, 1},
		{"2D random walker, another tool writes ahead of the stroke", 1, false, Meanwhile::OtherToolWritesAhead},
		{"3D watershed, another tool writes ahead of the stroke", 12, true, Meanwhile::OtherToolWritesAhead},
		{"2D random walker, coarser frame put in place", 1, false, Meanwhile::HostPutsCoarserFrame},
		{"2D watershed, moved frame put in place", 1, true, Meanwhile::HostPutsMovedFrame},
		{"3D watershed, coarser frame put in place", 12, true, Meanwhile::HostPutsCoarserFrame},
		{"2D random walker, the frame moved off the grid", 1, false, Meanwhile::HostMovesTheFrame},
		{"3D watershed, the frame moved off the grid", 12, true, Meanwhile::HostMovesTheFrame},
		{"2D random walker, focus to a refused frame", 1, false, Meanwhile::FocusToRefusedFrame},
		{"2D watershed, focus to a frame with an object", 1, true, Meanwhile::FocusToFrameWithObject},
		{"3D random walker, focus to a frame with an object", 12, false, Meanwhile::FocusToFrameWithObject},
	};
	for (const InterruptedStrokeRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(40, 36, row.depth, row.watershed, 2, true);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
		SharedImageSet& labels = *scene.volume.labels;
		const Eigen::Vector3d a = scene.centreA();
		const Eigen::Vector3d b = scene.centreB();
		if (row.meanwhile == Meanwhile::FocusToRefusedFrame || row.meanwhile == Meanwhile::FocusToFrameWithObject)
			writeInterruptingObject(labels, 1, {a.x(), a.y() - 4, a.z()},
									row.meanwhile == Meanwhile::FocusToRefusedFrame ? 254 : 7);
		scene.paintObject(a, b);
		scene.click(scene.ui().pushButtonDrawIn);

		// Object seeds across blob A; the map changes halfway.
		GUI::View& view = *scene.view;
		const Eigen::Vector2d from(a.x() - 3, a.y() - 4), middle(a.x(), a.y() - 4), to(a.x() + 3, a.y() - 2);
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, scene.at(from), GUI::LeftButton, GUI::LeftButton));
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, scene.at(middle), GUI::NoButton, GUI::LeftButton));
		int untouched = -1;
		switch (row.meanwhile)
		{
		case Meanwhile::OtherToolWrites: writeInterruptingObject(labels, 0, b, row.label); break;
		case Meanwhile::OtherToolWritesAhead: writeInterruptingObject(labels, 0, {to.x(), to.y(), a.z()}, 9); break;
		case Meanwhile::HostPutsCoarserFrame:
		case Meanwhile::HostPutsMovedFrame:
			labels.replace(0, offGridOnTheSameSize(labels, 0, row.meanwhile == Meanwhile::HostPutsCoarserFrame));
			untouched = 0;
			break;
		case Meanwhile::HostMovesTheFrame:
		{
			Eigen::Matrix4d matrix = labels.matrix(0);
			matrix(0, 3) += 3.0;
			labels.setMatrix(0, matrix);
			untouched = 0;
			break;
		}
		case Meanwhile::FocusToRefusedFrame:
		case Meanwhile::FocusToFrameWithObject:
			scene.volume.image->selection().setFocus(1);
			untouched = 1;
			break;
		}
		const std::vector<std::uint8_t> held = untouched >= 0 ? interruptedFrameBytes(labels, untouched)
															 : std::vector<std::uint8_t>{};
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, scene.at(to), GUI::NoButton, GUI::LeftButton));
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, scene.at(to), GUI::LeftButton, GUI::NoButton));
		if (untouched >= 0)
		{
			EXPECT_TRUE(interruptedFrameBytes(labels, untouched) == held)
				<< "frame " << untouched << " keeps every value it held";
			continue;
		}
		const auto& l = static_cast<const TypedImage<std::uint8_t>&>(*labels.mem(0));
		if (row.meanwhile == Meanwhile::OtherToolWritesAhead)
		{
			EXPECT_EQ(std::count(l.pointer(), l.pointer() + l.elementCount(), std::uint8_t(9)), 16)
				<< "the other tool's object keeps its 16 voxels";
			scene.close();
			EXPECT_EQ(std::count(l.pointer(), l.pointer() + l.elementCount(), std::uint8_t(9)), 16)
				<< "the other tool's object keeps its 16 voxels once the panel closes";
			continue;
		}
		scene.click(scene.ui().pushButtonRunSeg);
		scene.dialogs->answer = Dialogs::No;
		scene.click(scene.ui().pushButtonAcceptContinue);
		EXPECT_EQ(std::count(l.pointer(), l.pointer() + l.elementCount(), row.label), 16)
			<< "the other tool's object keeps its 16 voxels";
		EXPECT_GT(std::count(l.pointer(), l.pointer() + l.elementCount(), std::uint8_t(row.label + 1)), 0)
			<< "blob A is accepted above it, as object " << row.label + 1;
	}
}
