// Ctrl+Z pressed in the view while a brush stroke of the segmentation panel is still being drawn
// takes back what the stroke painted so far; the rest of the stroke paints on. What the stroke
// painted is the panel's own seeds, not another tool's object: the object label stays the one a
// fresh panel picks (1 on an empty map), the seeds keep labels 1 and 2, and the blob is accepted
// as object 1. Random walker and watershed, 2D and 3D, object seeds, background seeds and erasing.
#include "PaintTestSupport.h"
#include "tests/interactive/InteractivePanelScene.h"

#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/InputEvent.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	struct UndoDuringStrokeRow
	{
		const char* name;
		int depth;
		bool watershed;
		/// The drawing mode of the interrupted stroke: 0 erasing, 1 object seeds, 2 background seeds.
		int mode;
	};

	class InteractivePanelUndoDuringStroke : public Testing::PaintTest
	{
	};
}

TEST_F(InteractivePanelUndoDuringStroke, TheStrokeIsThePanelsOwnSeeds)
{
	const UndoDuringStrokeRow rows[] = {
		{"2D random walker, object seeds", 1, false, 1},
		{"2D random walker, background seeds", 1, false, 2},
		{"2D watershed, object seeds", 1, true, 1},
		{"2D watershed, background seeds", 1, true, 2},
		{"2D random walker, erasing", 1, false, 0},
		{"3D random walker, object seeds", 12, false, 1},
		{"3D watershed, background seeds", 12, true, 2},
	};
	for (const UndoDuringStrokeRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(40, 36, row.depth, row.watershed);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		const Eigen::Vector3d a = scene.centreA();
		const Eigen::Vector3d b = scene.centreB();
		scene.paintObject(a, b);
		QAbstractButton* buttons[] = {scene.ui().pushButtonErase, scene.ui().pushButtonDrawIn, scene.ui().pushButtonDrawOut};
		if (row.mode != 2)
			scene.click(buttons[row.mode]);
		// Across the blob, away from the seeds; Ctrl+Z halfway, then on.
		const Eigen::Vector2d from(a.x() - 3, a.y() - 4), middle(a.x() + 3, a.y() - 4), to(a.x() + 3, a.y() + 4);
		GUI::View& view = *scene.view;
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, scene.at(from), GUI::LeftButton, GUI::LeftButton));
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, scene.at(middle), GUI::NoButton, GUI::LeftButton));
		view.handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier));
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, scene.at(to), GUI::NoButton, GUI::LeftButton));
		view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, scene.at(to), GUI::LeftButton, GUI::NoButton));

		EXPECT_EQ(scene.algorithm->currentObjectLabel(0), 1) << "the object label stays 1";
		EXPECT_EQ(scene.count(3), 0u) << "no seed moved to another label";
		EXPECT_GT(scene.count(1), 0u);
		EXPECT_GT(scene.count(2), 0u);
		scene.click(scene.ui().pushButtonRunSeg);
		scene.dialogs->answer = Dialogs::No;
		scene.click(scene.ui().pushButtonAcceptContinue);
		EXPECT_GT(scene.count(1), 0u) << "the blob is accepted as object 1";
		EXPECT_EQ(scene.algorithm->currentObjectLabel(0), 2) << "the next object is 2";
	}
}
