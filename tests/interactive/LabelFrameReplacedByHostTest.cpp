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
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/gui/MainWindowBase.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
		auto image = Testing::makeSet<float>(row.size, Eigen::Vector3d::Ones(), [](int x, int, int) { return float(x); }, Data::NONE);
		SharedImageSet labels;
		labels.add(std::shared_ptr<MemImage>(ReplacedFrame::zeros(ImageDescriptor(PixelType::UByte, row.size))));
		labels.get(0)->setMatrix(image->get(0)->matrix());
		labels.setModality(Data::LABEL);
		DisplayWidgetMulti display(1, 3, 0, 96);
		MainWindowBase window;
		window.setDisplay(&display);
		display.setVisibleData(DataList{image.get()});
		LabelingAlgorithm algorithm(*image, &labels, nullptr);
		LabelingController panel(&algorithm);
		panel.setMainWindow(&window);
		panel.init();
		panel.findChild<QPushButton*>("pushButtonStart")->click();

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
			scene.slice = scene.volume.image->get(0)
							  ->worldToPixel(static_cast<GlSliceView*>(scene.view->view())->slice().slice().center())
							  .z();
		const Eigen::Vector3d a(scene.volume.centreA.x(), scene.volume.centreA.y(), scene.slice);
		const Eigen::Vector3d b(scene.volume.centreB.x(), scene.volume.centreB.y(), scene.slice);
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
