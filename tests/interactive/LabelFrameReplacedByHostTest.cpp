// The host replaces a frame of the label map a panel works on (a map loaded or computed anew into
// the same set, on the same grid) while the panel is open. Every later action of the panel works
// on the frame the set holds now, and the overlay shows that frame: the labeling panel's Clear and
// Fill, the interactive segmentation panel's Accept and Clear, 2D and 3D. Known answers: Clear
// leaves every voxel 0; Fill gives every unlabelled voxel the label and keeps the object the new
// frame holds; Accept gives the core of the segmented blob the object label and the far
// background its background label, and leaves no tentative mark.
#include "PaintTestSupport.h"
#include "tests/interactive/InteractivePanelScene.h"

#include "interactive/GlLabelRenderer.h"
#include "interactive/LabelingAlgorithm.h"
#include "interactive/LabelingController.h"
#include "sdk/core/Log.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/gui/MainWindowBase.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Quorvane;

namespace
{
	using ReplacedFrame = TypedImage<std::uint8_t>;

	/// A new frame on the grid and pose of frame `index` of `labels`, holding `values` (a copy of
	/// the frame when empty) and an object of `object` in a 3 × 3 (× 3) block at the origin.
	std::shared_ptr<SharedImage> replacementFrame(const SharedImageSet& labels, int index, int object)
	{
		const SharedImage& old = *labels.get(index);
		auto values = std::unique_ptr<ReplacedFrame>(static_cast<ReplacedFrame*>(old.mem()->clone().release()));
		const Eigen::Vector3i d = values->descriptor().dimensions();
		if (object > 0)
			for (int z = 0; z < std::min(3, d.z()); ++z)
				for (int y = 0; y < 3; ++y)
					for (int x = 0; x < 3; ++x)
						values->at(x, y, z) = std::uint8_t(object);
		auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(values)));
		frame->setMatrix(old.matrix());
		return frame;
	}

	size_t replacedCount(const SharedImageSet& labels, int index, std::uint8_t value)
	{
		const auto& l = static_cast<const ReplacedFrame&>(*labels.mem(index));
		return size_t(std::count(l.pointer(), l.pointer() + l.elementCount(), value));
	}

	class LabelFrameReplacedByHost : public Testing::PaintTest
	{
	};

	/// The labeling panel started on an empty label frame on the grid of a ramp image, in a window.
	struct LabelingPanelOnARamp
	{
		explicit LabelingPanelOnARamp(const Eigen::Vector3i& size)
			: image(Testing::makeSet<float>(size, Eigen::Vector3d::Ones(), [](int x, int, int) { return float(x); }, Data::NONE))
			, algorithm(*image, &emptyLabels(labels, *image, size), nullptr)
			, panel(&algorithm)
		{
			window.setDisplay(&display);
			display.setVisibleData(DataList{image.get()});
			panel.setMainWindow(&window);
			panel.init();
			panel.findChild<QPushButton*>("pushButtonStart")->click();
		}

		/// Puts into `labels` one empty frame of `size` on the grid of `image`.
		static SharedImageSet& emptyLabels(SharedImageSet& labels, const SharedImageSet& image, const Eigen::Vector3i& size)
		{
			labels.add(std::shared_ptr<MemImage>(ReplacedFrame::zeros(ImageDescriptor(PixelType::UByte, size))));
			labels.get(0)->setMatrix(image.get(0)->matrix());
			labels.setModality(Data::LABEL);
			return labels;
		}

		std::unique_ptr<SharedImageSet> image;
		SharedImageSet labels;
		DisplayWidgetMulti display{1, 3, 0, 96};
		MainWindowBase window;
		LabelingAlgorithm algorithm;
		LabelingController panel;
	};

	enum class LabelingStep
	{
		Clear,
		FillCurrentFrame
	};
	struct LabelingRow
	{
		const char* name;
		Eigen::Vector3i size;
		LabelingStep step;
	};
}

TEST_F(LabelFrameReplacedByHost, LabelingPanelActsOnTheFrameTheMapHoldsNow)
{
	const LabelingRow rows[] = {
		{"2D, Clear", {24, 24, 1}, LabelingStep::Clear},
		{"2D, Fill", {24, 24, 1}, LabelingStep::FillCurrentFrame},
		{"3D, Clear", {16, 16, 6}, LabelingStep::Clear},
		{"3D, Fill", {16, 16, 6}, LabelingStep::FillCurrentFrame},
	};
	TestSupport::qtApplication();
	for (const LabelingRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		LabelingPanelOnARamp scene(row.size);
		SharedImageSet& labels = scene.labels;
		LabelingController& panel = scene.panel;

		labels.replace(0, replacementFrame(labels, 0, 7));
		const size_t object = replacedCount(labels, 0, 7);
		const size_t voxels = size_t(row.size.prod());
		switch (row.step)
		{
		case LabelingStep::Clear:
			panel.findChild<QPushButton*>("pushButtonClear")->click();
			EXPECT_EQ(replacedCount(labels, 0, 0), voxels) << "Clear leaves every voxel of the frame 0";
			break;
		case LabelingStep::FillCurrentFrame:
			panel.findChild<QSpinBox*>("spinBoxLabel")->setValue(3);
			panel.findChild<QComboBox*>("comboBoxFillAll")->setCurrentIndex(0);
			panel.findChild<QPushButton*>("pushButtonFill")->click();
			EXPECT_EQ(replacedCount(labels, 0, 7), object) << "the object of the new frame is kept";
			EXPECT_EQ(replacedCount(labels, 0, 3), voxels - object) << "every unlabelled voxel gets the label";
			break;
		}
		EXPECT_EQ(panel.overlay()->labelMap(), labels.get(0)) << "the overlay shows the frame the map holds";
	}
}

namespace
{
	enum class PanelStep
	{
		Accept,
		Clear
	};
	struct PanelRow
	{
		const char* name;
		int depth;
		bool watershed;
		PanelStep step;
	};
}

TEST_F(LabelFrameReplacedByHost, InteractivePanelActsOnTheFrameTheMapHoldsNow)
{
	const PanelRow rows[] = {
		{"2D random walker, Accept", 1, false, PanelStep::Accept},
		{"2D watershed, Accept", 1, true, PanelStep::Accept},
		{"2D random walker, Clear", 1, false, PanelStep::Clear},
		{"3D random walker, Accept", 24, false, PanelStep::Accept},
	};
	for (const PanelRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(48, 40, row.depth, row.watershed, 1, true);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		const Eigen::Vector3d a = scene.centreA();
		const Eigen::Vector3d b = scene.centreB();
		scene.paintObject(a, b);
		scene.click(scene.ui().pushButtonRunSeg);
		ASSERT_GT(scene.count(255), 0u) << "the run shows a result";

		// The host puts a frame of the same content (result and seeds included) in its place.
		SharedImageSet& labels = *scene.volume.labels;
		labels.replace(0, replacementFrame(labels, 0, 0));
		const size_t voxels = size_t(scene.volume.size.prod());
		switch (row.step)
		{
		case PanelStep::Accept:
		{
			scene.click(scene.ui().pushButtonAccept);
			EXPECT_EQ(replacedCount(labels, 0, 255), 0u) << "no tentative mark is left";
			const auto& l = static_cast<const ReplacedFrame&>(*labels.mem(0));
			size_t core = 0, coreObject = 0, far = 0, farBackground = 0;
			for (int z = 0; z < scene.volume.size.z(); ++z)
				for (int y = 0; y < scene.volume.size.y(); ++y)
					for (int x = 0; x < scene.volume.size.x(); ++x)
					{
						const Eigen::Vector3d p(x, y, z);
						const double toA = (p - scene.volume.centreA).norm(), toB = (p - scene.volume.centreB).norm();
						if (toA < 3.0 && std::abs(z - scene.slice) < 1.0)
						{
							++core;
							coreObject += l.at(x, y, z) == 1;
						}
						else if (toA > scene.volume.radius + 3.0 && toB > scene.volume.radius + 3.0 && l.at(x, y, z) != 0)
						{
							++far;
							farBackground += l.at(x, y, z) == 2;
						}
					}
			EXPECT_EQ(coreObject, core) << "the centre of the blob is the object";
			EXPECT_EQ(farBackground, far) << "labelled voxels far from the blobs are background";
			break;
		}
		case PanelStep::Clear:
			scene.dialogs->answer = Dialogs::Yes;
			scene.click(scene.ui().pushButtonClear);
			EXPECT_EQ(replacedCount(labels, 0, 0), voxels) << "Clear leaves every voxel of the frame 0";
			break;
		}
		EXPECT_EQ(scene.panel->overlay()->labelMap(), labels.get(0)) << "the overlay shows the frame the map holds";
		EXPECT_EQ(scene.panel->currentLabelFrame(), labels.get(0)) << "the panel works on the frame the map holds";
	}
}

namespace
{
	/// How the host's new frame differs from the image frame it labels.
	enum class OffGrid
	{
		MoreColumns,
		SwappedSides,
		SixteenBits,
		CoarserSpacing,
		Moved
	};
	enum class OffGridStep
	{
		Run,
		Accept,
		AcceptAndContinue,
		UndoButton,
		CtrlZ,
		ObjectStroke,
		EraseStroke,
		Clear
	};
	struct OffGridRow
	{
		const char* name;
		int depth;
		bool watershed;
		OffGrid frame;
		OffGridStep step;
	};

	/// A frame off the grid of frame `index` of `labels` as `kind` says, on its pose, holding an
	/// object of label 7 in a 3 × 3 (× 3) block at the origin and seeds of labels 1 and 2 beside it.
	std::shared_ptr<SharedImage> offGridFrame(const SharedImageSet& labels, int index, OffGrid kind)
	{
		const SharedImage& old = *labels.get(index);
		ImageDescriptor d = old.descriptor();
		Eigen::Vector3i size = d.dimensions();
		if (kind == OffGrid::MoreColumns)
			size.x() += 4;
		else if (kind == OffGrid::SwappedSides)
			std::swap(size.x(), size.y());
		const PixelType type = kind == OffGrid::SixteenBits ? PixelType::UShort : PixelType::UByte;
		ImageDescriptor nd(type, size);
		nd.setSpacing(kind == OffGrid::CoarserSpacing ? 2.0 * d.spacing : d.spacing, d.isMetric);
		std::unique_ptr<MemImage> values = type == PixelType::UShort
											   ? std::unique_ptr<MemImage>(TypedImage<std::uint16_t>::zeros(nd))
											   : std::unique_ptr<MemImage>(TypedImage<std::uint8_t>::zeros(nd));
		auto put = [&](int x, int y, int z, int v)
		{
			if (type == PixelType::UShort)
				static_cast<TypedImage<std::uint16_t>&>(*values).at(x, y, z) = std::uint16_t(v);
			else
				static_cast<TypedImage<std::uint8_t>&>(*values).at(x, y, z) = std::uint8_t(v);
		};
		for (int z = 0; z < std::min(3, size.z()); ++z)
			for (int y = 0; y < 3; ++y)
				for (int x = 0; x < 3; ++x)
				{
					put(x, y, z, 7);
					put(x + 10, y + 10, z, 1);
					put(x + 20, y + 10, z, 2);
				}
		auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(values)));
		Eigen::Matrix4d matrix = old.matrix();
		if (kind == OffGrid::Moved)
			matrix(0, 3) += 2.5;
		frame->setMatrix(matrix);
		return frame;
	}

	std::vector<unsigned char> frameBytes(const SharedImageSet& labels, int index)
	{
		const MemImage& m = *labels.mem(index);
		const auto* p = static_cast<const unsigned char*>(m.pointer());
		return std::vector<unsigned char>(p, p + m.byteSize());
	}

	size_t frameCount(const SharedImageSet& labels, int index, std::uint8_t value)
	{
		const auto* l = dynamic_cast<const ReplacedFrame*>(labels.mem(index));
		return l ? size_t(std::count(l->pointer(), l->pointer() + l->elementCount(), value)) : 0;
	}
}

// The host puts a frame that is not on the image frame's grid (another size, another pixel type,
// another spacing) in the place of the one the panel shows, with a result shown or a stroke to
// take back. No action of the panel writes into it: the frame keeps every value the host gave
// it, a run or an accept is refused with an error and leaves no result to accept, and the views
// draw it without fault.
TEST_F(LabelFrameReplacedByHost, InteractivePanelWritesNothingIntoAFrameOffTheImageGrid)
{
	const OffGridRow rows[] = {
		{"2D random walker, more columns, Run", 1, false, OffGrid::MoreColumns, OffGridStep::Run},
		{"2D random walker, more columns, Accept", 1, false, OffGrid::MoreColumns, OffGridStep::Accept},
		{"2D random walker, more columns, Accept && Segment New Object", 1, false, OffGrid::MoreColumns,
		 OffGridStep::AcceptAndContinue},
		{"2D random walker, sides swapped, Run", 1, false, OffGrid::SwappedSides, OffGridStep::Run},
		{"2D random walker, sides swapped, Accept", 1, false, OffGrid::SwappedSides, OffGridStep::Accept},
		{"2D random walker, 16 bits, Run", 1, false, OffGrid::SixteenBits, OffGridStep::Run},
		{"2D random walker, 16 bits, Accept && Segment New Object", 1, false, OffGrid::SixteenBits,
		 OffGridStep::AcceptAndContinue},
		{"2D random walker, coarser spacing, Run", 1, false, OffGrid::CoarserSpacing, OffGridStep::Run},
		{"2D random walker, coarser spacing, Accept && Segment New Object", 1, false, OffGrid::CoarserSpacing,
		 OffGridStep::AcceptAndContinue},
		{"2D watershed, more columns, Run", 1, true, OffGrid::MoreColumns, OffGridStep::Run},
		{"2D watershed, more columns, Accept && Segment New Object", 1, true, OffGrid::MoreColumns,
		 OffGridStep::AcceptAndContinue},
		{"2D watershed, sides swapped, Run", 1, true, OffGrid::SwappedSides, OffGridStep::Run},
		{"2D watershed, sides swapped, Accept", 1, true, OffGrid::SwappedSides, OffGridStep::Accept},
		{"2D watershed, 16 bits, Accept", 1, true, OffGrid::SixteenBits, OffGridStep::Accept},
		{"2D watershed, coarser spacing, Run", 1, true, OffGrid::CoarserSpacing, OffGridStep::Run},
		{"2D random walker, more columns, Undo", 1, false, OffGrid::MoreColumns, OffGridStep::UndoButton},
		{"2D random walker, 16 bits, Ctrl+Z", 1, false, OffGrid::SixteenBits, OffGridStep::CtrlZ},
		{"2D watershed, sides swapped, Ctrl+Z", 1, true, OffGrid::SwappedSides, OffGridStep::CtrlZ},
		{"2D watershed, coarser spacing, Undo", 1, true, OffGrid::CoarserSpacing, OffGridStep::UndoButton},
		{"3D random walker, more columns, Accept && Segment New Object", 12, false, OffGrid::MoreColumns,
		 OffGridStep::AcceptAndContinue},
		{"3D random walker, 16 bits, Run", 12, false, OffGrid::SixteenBits, OffGridStep::Run},
		{"3D watershed, sides swapped, Run", 12, true, OffGrid::SwappedSides, OffGridStep::Run},
		{"3D watershed, coarser spacing, Accept && Segment New Object", 12, true, OffGrid::CoarserSpacing,
		 OffGridStep::AcceptAndContinue},
		{"3D watershed, more columns, Ctrl+Z", 12, true, OffGrid::MoreColumns, OffGridStep::CtrlZ},
		{"2D random walker, coarser spacing, object seeds", 1, false, OffGrid::CoarserSpacing, OffGridStep::ObjectStroke},
		{"2D watershed, coarser spacing, erasing", 1, true, OffGrid::CoarserSpacing, OffGridStep::EraseStroke},
		{"3D random walker, coarser spacing, erasing", 12, false, OffGrid::CoarserSpacing, OffGridStep::EraseStroke},
		{"2D random walker, more columns, object seeds", 1, false, OffGrid::MoreColumns, OffGridStep::ObjectStroke},
		{"2D random walker, moved, Run", 1, false, OffGrid::Moved, OffGridStep::Run},
		{"2D random walker, coarser spacing, Clear", 1, false, OffGrid::CoarserSpacing, OffGridStep::Clear},
		{"2D watershed, more columns, Clear", 1, true, OffGrid::MoreColumns, OffGridStep::Clear},
		{"2D random walker, 16 bits, Clear", 1, false, OffGrid::SixteenBits, OffGridStep::Clear},
		{"3D random walker, moved, Clear", 12, false, OffGrid::Moved, OffGridStep::Clear},
		{"3D watershed, coarser spacing, Clear", 12, true, OffGrid::CoarserSpacing, OffGridStep::Clear},
	};
	for (const OffGridRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(40, 36, row.depth, row.watershed, 1, true);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		const Eigen::Vector3d a = scene.centreA();
		const Eigen::Vector3d b = scene.centreB();
		scene.paintObject(a, b);
		scene.click(scene.ui().pushButtonRunSeg);
		ASSERT_GT(scene.count(255), 0u) << "the run shows a result";
		const bool undo = row.step == OffGridStep::UndoButton || row.step == OffGridStep::CtrlZ;
		const bool brush = undo || row.step == OffGridStep::ObjectStroke || row.step == OffGridStep::EraseStroke;
		if (undo)
		{
			scene.click(scene.ui().pushButtonDrawIn);
			scene.stroke({{a.x() - 2, a.y() + 2}, {a.x() + 2, a.y() + 2}});
			ASSERT_TRUE(scene.ui().pushButtonUndo->isEnabled()) << "the stroke can be taken back";
		}

		SharedImageSet& labels = *scene.volume.labels;
		labels.replace(0, offGridFrame(labels, 0, row.frame));
		const std::vector<unsigned char> host = frameBytes(labels, 0);
		Log::Capture log(Log::Error);
		switch (row.step)
		{
		case OffGridStep::Run: scene.click(scene.ui().pushButtonRunSeg); break;
		case OffGridStep::Accept: scene.click(scene.ui().pushButtonAccept); break;
		case OffGridStep::AcceptAndContinue: scene.click(scene.ui().pushButtonAcceptContinue); break;
		case OffGridStep::UndoButton: scene.click(scene.ui().pushButtonUndo); break;
		case OffGridStep::CtrlZ:
			scene.view->handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier));
			break;
		case OffGridStep::ObjectStroke:
		case OffGridStep::EraseStroke:
			scene.click(row.step == OffGridStep::ObjectStroke ? scene.ui().pushButtonDrawIn : scene.ui().pushButtonErase);
			// Across the host's object 7 and seeds, and the blob.
			scene.stroke({{1, 1}, {11, 11}, {21, 11}, {a.x(), a.y()}});
			break;
		case OffGridStep::Clear:
			scene.dialogs->answer = Dialogs::Yes;
			scene.click(scene.ui().pushButtonClear);
			break;
		}
		scene.view->view()->render();
		EXPECT_TRUE(frameBytes(labels, 0) == host) << "the frame keeps every value the host gave it";
		if (!brush && row.step != OffGridStep::Clear)
		{
			EXPECT_TRUE(scene.ui().pushButtonAccept->isHidden()) << "no result is offered for the frame";
			EXPECT_TRUE(scene.ui().pushButtonAcceptContinue->isHidden()) << "no result is offered for the frame";
		}
		if (!brush)
		{
			EXPECT_TRUE(log.contains("image's grid", Log::Error)) << "the refusal says why";
		}
		EXPECT_EQ(scene.panel->currentLabelFrame(), labels.get(0)) << "the panel shows the frame the map holds";
	}
}

namespace
{
	/// What the panel does while frame 0 is off the grid.
	enum class Meanwhile
	{
		RefusedRun,
		EraseInFrame1
	};
	struct OtherFramesRow
	{
		const char* name;
		int depth;
		bool watershed;
		/// Frame 0 is put back on the grid, holding an object of label 5, before the segmentation.
		bool backOnGrid;
		Meanwhile meanwhile = Meanwhile::RefusedRun;
		/// Frame 0 is put back empty instead, and another tool then writes a 4 × 4 object of this
		/// label across blob B, where the background seeds go (0: none).
		int writtenAfter = 0;
	};
}

// Frame 0 is replaced by a frame of another size and the panel acts meanwhile (a refused run in
// it, or an erasure in frame 1); the objects the panel knows in the other frames, those of a
// frame the host puts back on the grid, and those another tool writes into that frame once it
// is back, keep every voxel through a segmentation accepted beside them.
TEST_F(LabelFrameReplacedByHost, ObjectsOfTheOtherFramesOutliveAFrameOfAnotherSize)
{
	const OtherFramesRow rows[] = {
		{"2D random walker, object of frame 1", 1, false, false},
		{"2D watershed, object of frame 1", 1, true, false},
		{"3D random walker, object of frame 1", 10, false, false},
		{"2D random walker, object 5 of the frame put back", 1, false, true},
		{"2D watershed, object 5 of the frame put back", 1, true, true},
		{"3D watershed, object 5 of the frame put back", 10, true, true},
		{"2D random walker, erasure meanwhile, object 2 written into the frame put back", 1, false, true,
		 Meanwhile::EraseInFrame1, 2},
		{"2D watershed, erasure meanwhile, object 2 written into the frame put back", 1, true, true,
		 Meanwhile::EraseInFrame1, 2},
		{"2D random walker, erasure meanwhile, object 1 written into the frame put back", 1, false, true,
		 Meanwhile::EraseInFrame1, 1},
		{"3D watershed, erasure meanwhile, object 2 written into the frame put back", 10, true, true,
		 Meanwhile::EraseInFrame1, 2},
	};
	for (const OtherFramesRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(36, 36, row.depth, row.watershed, 2, true);
		SharedImageSet& labels = *scene.volume.labels;
		// Frame 1 holds object 7 (label 8 is then its object label) when the panel opens.
		labels.replace(1, replacementFrame(labels, 1, 7));
		scene.open(row.watershed);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		const size_t object7 = frameCount(labels, 1, 7);
		ASSERT_GT(object7, 0u);

		labels.replace(0, offGridFrame(labels, 0, OffGrid::MoreColumns));
		const Eigen::Vector3d a = scene.centreA();
		const Eigen::Vector3d b = scene.centreB();
		if (row.meanwhile == Meanwhile::RefusedRun)
			scene.click(scene.ui().pushButtonRunSeg);
		else
		{
			// Away from object 7 in the corner.
			scene.volume.image->selection().setFocus(1);
			scene.click(scene.ui().pushButtonErase);
			scene.stroke({{a.x(), a.y()}});
			scene.volume.image->selection().setFocus(0);
		}
		int segmented = 1, object = 7;
		if (row.backOnGrid)
		{
			labels.replace(0, replacementFrame(labels, 1, 0));
			auto& l = static_cast<ReplacedFrame&>(*labels.mem(0));
			std::fill(l.pointer(), l.pointer() + l.elementCount(), std::uint8_t(0));
			object = row.writtenAfter > 0 ? row.writtenAfter : 5;
			for (int z = 0; z < std::min(3, l.slices()); ++z)
				for (int y = 0; y < 3; ++y)
					for (int x = 0; x < 3; ++x)
						if (row.writtenAfter == 0)
							l.at(x, y, z) = 5;
			if (row.writtenAfter > 0)
			{
				// Another tool's object, written once the frame is back.
				for (int y = int(b.y()) - 2; y < int(b.y()) + 2; ++y)
					for (int x = int(b.x()) - 2; x < int(b.x()) + 2; ++x)
						l.at(x, y, int(b.z())) = std::uint8_t(row.writtenAfter);
				labels.get(0)->setDirtyMem();
			}
			segmented = 0;
		}
		else
		{
			scene.volume.image->selection().setFocus(1);
		}
		const size_t held = frameCount(labels, segmented, std::uint8_t(object));
		ASSERT_GT(held, 0u);
		scene.paintObject(a, b);
		scene.click(scene.ui().pushButtonRunSeg);
		scene.dialogs->answer = Dialogs::No;
		scene.click(scene.ui().pushButtonAcceptContinue);
		EXPECT_EQ(frameCount(labels, segmented, std::uint8_t(object)), held) << "the object keeps every voxel";
		EXPECT_EQ(frameCount(labels, 1, 7), object7) << "object 7 of frame 1 keeps every voxel";
		EXPECT_GT(frameCount(labels, segmented, std::uint8_t(object + 1)), 0u) << "the blob is accepted above it";
	}
}

namespace
{
	enum class UndoPanel
	{
		Interactive,
		Labeling
	};
	enum class UndoAction
	{
		Button,
		CtrlZ
	};
	struct EmptyFrameUndoRow
	{
		const char* name;
		UndoPanel panel;
		int depth;
		bool watershed;
		UndoAction action;
	};

	/// An empty frame on the grid and pose of frame `index` of `labels`.
	std::shared_ptr<SharedImage> emptyFrame(const SharedImageSet& labels, int index)
	{
		std::shared_ptr<SharedImage> frame = replacementFrame(labels, index, 0);
		auto& l = static_cast<ReplacedFrame&>(*frame->mem());
		std::fill(l.pointer(), l.pointer() + l.elementCount(), std::uint8_t(0));
		return frame;
	}
}

// An erase stroke, then the host puts an empty frame of the same size on the same grid in the
// frame's place: the stroke belonged to the frame it was drawn into, so the undo (the panel's
// button or Ctrl+Z) takes nothing back into the host's frame, which stays all 0.
TEST_F(LabelFrameReplacedByHost, UndoWritesNothingIntoAnEmptyFrameOnTheGridPutInPlaceAfterTheStroke)
{
	const EmptyFrameUndoRow rows[] = {
		{"interactive 2D random walker, Undo", UndoPanel::Interactive, 1, false, UndoAction::Button},
		{"interactive 2D watershed, Ctrl+Z", UndoPanel::Interactive, 1, true, UndoAction::CtrlZ},
		{"interactive 3D random walker, Ctrl+Z", UndoPanel::Interactive, 12, false, UndoAction::CtrlZ},
		{"interactive 3D watershed, Undo", UndoPanel::Interactive, 12, true, UndoAction::Button},
		{"labeling 2D, Undo", UndoPanel::Labeling, 1, false, UndoAction::Button},
		{"labeling 2D, Ctrl+Z", UndoPanel::Labeling, 1, false, UndoAction::CtrlZ},
	};
	TestSupport::qtApplication();
	const GUI::KeyEvent ctrlZ(GUI::KeyEvent::Press, 90, GUI::ControlModifier);
	for (const EmptyFrameUndoRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		if (row.panel == UndoPanel::Interactive)
		{
			Testing::InteractivePanelScene scene(40, 36, row.depth, row.watershed, 1, true);
			if (row.depth > 1)
				scene.paintInTheViewsSlice();
			const Eigen::Vector3d a = scene.centreA();
			scene.paintObject(a, scene.centreB());
			scene.click(scene.ui().pushButtonErase);
			scene.stroke({{a.x() - 4, a.y()}, {a.x() + 4, a.y()}});
			ASSERT_TRUE(scene.ui().pushButtonUndo->isEnabled()) << "the erasure can be taken back";

			SharedImageSet& labels = *scene.volume.labels;
			labels.replace(0, emptyFrame(labels, 0));
			if (row.action == UndoAction::Button)
				scene.click(scene.ui().pushButtonUndo);
			else
				scene.view->handleInputEvent(ctrlZ);
			EXPECT_EQ(replacedCount(labels, 0, 0), size_t(scene.volume.size.prod())) << "the host's frame stays all 0";
			EXPECT_EQ(scene.panel->currentLabelFrame(), labels.get(0)) << "the panel works on the frame the map holds";
			continue;
		}

		const Eigen::Vector3i size(24, 24, row.depth);
		LabelingPanelOnARamp scene(size);
		SharedImageSet& labels = scene.labels;
		LabelingController& panel = scene.panel;
		const SharedImageSet* image = scene.image.get();
		DisplayWidgetMulti& display = scene.display;
		GUI::View& view = *display.view2D(0);
		const auto drag = [&](const std::vector<Eigen::Vector2d>& pixels, int button)
		{
			const auto at = [&](const Eigen::Vector2d& p)
			{ return Eigen::Vector2d(view.view()->state().project(image->get(0)->pixelToWorld({p.x(), p.y(), 0.0})).head<2>()); };
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, at(pixels.front()), button, button));
			for (const Eigen::Vector2d& p : pixels)
				view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, at(p), GUI::NoButton, button));
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, at(pixels.back()), button, GUI::NoButton));
		};
		drag({{4, 12}, {20, 12}}, GUI::LeftButton);
		drag({{8, 12}, {16, 12}}, GUI::RightButton);
		ASSERT_GT(replacedCount(labels, 0, 1), 0u) << "the paint stroke is left at both ends";
		ASSERT_TRUE(panel.findChild<QPushButton*>("pushButtonUndo")->isEnabled()) << "the erasure can be taken back";

		labels.replace(0, emptyFrame(labels, 0));
		if (row.action == UndoAction::Button)
			panel.findChild<QPushButton*>("pushButtonUndo")->click();
		else
			view.handleInputEvent(ctrlZ);
		EXPECT_EQ(replacedCount(labels, 0, 0), size_t(size.prod())) << "the host's frame stays all 0";
	}
}
