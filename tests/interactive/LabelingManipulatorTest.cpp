// Labeling manipulator driven like a user drives it: mouse, wheel and key events delivered to a
// real 2D view on the headless context, results read back from the label map and compared with
// the brush tube's CPU reference and with hand-made flood-fill answers.
#include "PaintTestSupport.h"

#include "interactive/LabelingManipulator.h"
#include "sdk/core/Log.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/TypedViewObject.h"
#include "sdk/gl/View.h"

#include <thread>

using namespace Quorvane;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;
using Quorvane::Testing::scaledDistance;

namespace
{
	using LabelingManipulatorGpu = Testing::PaintTest;
	// Flood fills run on a worker thread, so their suite also runs under the thread checker.
	using LabelingManipulatorGpuConcurrency = Testing::PaintTest;
	using CursorObject = GUI::TypedViewObject<GlCircle, LabelingManipulator>;

	constexpr int manipulatorSize = 40;

	/// A display with one 2D view showing `image`, and the manipulator's view object in it.
	struct ManipulatorScene
	{
		explicit ManipulatorScene(std::function<std::uint8_t(int, int, int)> labelValue = [](int, int, int) { return 0; },
								  LabelingManipulator::Mode mode = LabelingManipulator::Paint)
			: display(1, 0, 0, manipulatorSize * 4)
			, image(makeSet<float>({manipulatorSize, manipulatorSize, 1}, Eigen::Vector3d(0.5, 0.5, 1.0),
								   [](int, int, int) { return 100.0f; }, Data::NONE))
			, labels(makeLabels({manipulatorSize, manipulatorSize, 1}, Eigen::Vector3d(0.5, 0.5, 1.0), labelValue))
		{
			display.setVisibleData(DataList{image.get()});
			view = display.view2D(0);
			auto cursor = std::make_unique<GlCircle>();
			auto handler = std::make_unique<LabelingManipulator>(image.get(), labels.get(), cursor.get(), mode);
			object = std::make_unique<CursorObject>(std::move(cursor), std::move(handler));
			view->addObject(object.get());
			// The camera is placed by the first render.
			view->view()->render();
		}
		LabelingManipulator& manipulator() { return *object->handler(); }
		/// Window position of a pixel position of the frame.
		Eigen::Vector2d at(const Eigen::Vector2d& pixel) const
		{
			const Eigen::Vector3d world = image->get()->pixelToWorld({pixel.x(), pixel.y(), 0.0});
			return view->view()->state().project(world).head<2>();
		}
		GUI::EventResult mouse(GUI::MouseEvent::Type type, const Eigen::Vector2d& pixel, int button, int buttons,
							   int modifiers = GUI::NoModifier)
		{
			return view->handleInputEvent(GUI::MouseEvent(type, at(pixel), button, buttons, modifiers));
		}
		std::vector<std::uint8_t> bytes() const
		{
			const auto& l = labelsOf(*labels);
			const auto* p = static_cast<const std::uint8_t*>(l.pointer());
			return {p, p + l.byteSize()};
		}

		DisplayWidgetMulti display;
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		GUI::View* view = nullptr;
		std::unique_ptr<CursorObject> object;
	};

	/// Mismatches against the tube of radius r around the segments of `points` (pixel positions):
	/// `inside` within it, `outside(x, y)` elsewhere; voxels on the tube's surface are skipped.
	int tubeMismatches(const TypedImage<std::uint8_t>& labels, const std::vector<Eigen::Vector2d>& points, double r,
					   int inside, const std::function<int(int, int)>& outside)
	{
		int mismatches = 0;
		for (int y = 0; y < manipulatorSize; ++y)
			for (int x = 0; x < manipulatorSize; ++x)
			{
				double d = 1e9;
				for (std::size_t i = 0; i + 1 < points.size(); ++i)
					d = std::min(d, scaledDistance({double(x), double(y), 0.0}, {points[i].x(), points[i].y(), 0.0},
												   {points[i + 1].x(), points[i + 1].y(), 0.0}, Eigen::Vector3d::Ones()));
				if (std::abs(d - r) < 1e-2)
					continue;
				mismatches += labels.at(x, y) != (d < r ? inside : outside(x, y));
			}
		return mismatches;
	}
}

TEST_F(LabelingManipulatorGpu, LeftDragPaintsTheTubeRightDragErasesAndUndoRestoresTheFrame)
{
	ManipulatorScene scene;
	LabelingManipulator& m = scene.manipulator();
	m.setLabel(4);
	m.painter.setRadiusPixels(3.0f);
	std::vector<int> started, finished, undoStates;
	int changes = 0;
	m.strokeStarted.connect([&](int l) { started.push_back(l); });
	m.strokeFinished.connect([&](int l) { finished.push_back(l); });
	m.undoAvailableChanged.connect([&](bool b) { undoStates.push_back(b); });
	m.labelsChanged.connect([&] { ++changes; });
	EXPECT_FALSE(m.labelsModified());

	const std::vector<Eigen::Vector2d> stroke = {{8.0, 9.0}, {20.0, 12.0}, {30.0, 28.0}};
	EXPECT_TRUE(scene.mouse(GUI::MouseEvent::Press, stroke[0], GUI::LeftButton, GUI::LeftButton).isAccepted());
	EXPECT_TRUE(scene.mouse(GUI::MouseEvent::Move, stroke[1], GUI::NoButton, GUI::LeftButton).isAccepted());
	EXPECT_TRUE(scene.mouse(GUI::MouseEvent::Move, stroke[2], GUI::NoButton, GUI::LeftButton).isAccepted());
	EXPECT_FALSE(scene.mouse(GUI::MouseEvent::Release, stroke[2], GUI::LeftButton, GUI::NoButton).isAccepted());
	EXPECT_EQ(started, std::vector<int>{4});
	EXPECT_EQ(finished, std::vector<int>{4});
	EXPECT_EQ(undoStates, std::vector<int>{1});
	EXPECT_EQ(changes, 3);
	EXPECT_TRUE(m.labelsModified());
	EXPECT_EQ(tubeMismatches(labelsOf(*scene.labels), stroke, 3.0, 4, [](int, int) { return 0; }), 0);
	// The cursor followed the mouse.
	EXPECT_TRUE(m.cursor()->center().isApprox(scene.image->get()->pixelToWorld({30.0, 28.0, 0.0}), 1e-6));
	const std::vector<std::uint8_t> painted = scene.bytes();

	// A right drag erases along its own tube, starting with a dot at the press.
	const std::vector<Eigen::Vector2d> eraser = {{20.0, 5.0}, {20.0, 20.0}};
	EXPECT_TRUE(scene.mouse(GUI::MouseEvent::Press, eraser[0], GUI::RightButton, GUI::RightButton).isAccepted());
	EXPECT_TRUE(scene.mouse(GUI::MouseEvent::Move, eraser[1], GUI::NoButton, GUI::RightButton).isAccepted());
	scene.mouse(GUI::MouseEvent::Release, eraser[1], GUI::RightButton, GUI::NoButton);
	EXPECT_EQ(started, (std::vector<int>{4, 0}));
	EXPECT_EQ(finished, (std::vector<int>{4, 0}));
	const auto before = [&](int x, int y) { return int(painted[std::size_t(x + manipulatorSize * y)]); };
	EXPECT_EQ(tubeMismatches(labelsOf(*scene.labels), eraser, 3.0, 0, before), 0);
	EXPECT_NE(scene.bytes(), painted);

	// Ctrl+Z restores the frame as it was before the erasing stroke, exactly; a second undo does nothing.
	EXPECT_FALSE(scene.view->handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ShiftModifier)).isAccepted());
	EXPECT_NE(scene.bytes(), painted);
	EXPECT_TRUE(scene.view->handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier)).isAccepted());
	EXPECT_EQ(scene.bytes(), painted);
	EXPECT_EQ(undoStates, (std::vector<int>{1, 0}));
	EXPECT_FALSE(m.undo());
	EXPECT_FALSE(m.clearUndo());
}

TEST_F(LabelingManipulatorGpu, OtherButtonsAndModifiersStartAStrokeButDrawNothing)
{
	ManipulatorScene scene;
	LabelingManipulator& m = scene.manipulator();
	std::vector<int> started, finished;
	bool undoAvailable = false;
	m.strokeStarted.connect([&](int l) { started.push_back(l); });
	m.strokeFinished.connect([&](int l) { finished.push_back(l); });
	m.undoAvailableChanged.connect([&](bool b) { undoAvailable = b; });
	const std::vector<std::uint8_t> empty = scene.bytes();

	// Middle button: a stroke with label 0 and an undo snapshot, nothing drawn, nothing accepted.
	EXPECT_FALSE(scene.mouse(GUI::MouseEvent::Press, {10, 10}, GUI::MiddleButton, GUI::MiddleButton).isAccepted());
	EXPECT_FALSE(scene.mouse(GUI::MouseEvent::Move, {15, 10}, GUI::NoButton, GUI::MiddleButton).isAccepted());
	scene.mouse(GUI::MouseEvent::Release, {15, 10}, GUI::MiddleButton, GUI::NoButton);
	EXPECT_TRUE(undoAvailable);
	// Left button with Shift held: the same.
	EXPECT_FALSE(
		scene.mouse(GUI::MouseEvent::Press, {10, 10}, GUI::LeftButton, GUI::LeftButton, GUI::ShiftModifier).isAccepted());
	scene.mouse(GUI::MouseEvent::Release, {10, 10}, GUI::LeftButton, GUI::NoButton, GUI::ShiftModifier);
	EXPECT_EQ(started, (std::vector<int>{0, 0}));
	EXPECT_EQ(finished, (std::vector<int>{0, 0}));
	EXPECT_EQ(scene.bytes(), empty);
	// A release without a stroke emits nothing.
	scene.mouse(GUI::MouseEvent::Release, {10, 10}, GUI::LeftButton, GUI::NoButton);
	EXPECT_EQ(finished.size(), 2u);
	// A hidden cursor takes no input.
	m.cursor()->setVisible(false);
	EXPECT_FALSE(scene.mouse(GUI::MouseEvent::Press, {10, 10}, GUI::LeftButton, GUI::LeftButton).isAccepted());
	EXPECT_EQ(started.size(), 2u);
}

TEST_F(LabelingManipulatorGpu, WheelGoesToTheHandlerAndTheCursorFollowsTheBrushSize)
{
	ManipulatorScene scene;
	LabelingManipulator& m = scene.manipulator();
	m.painter.setRadiusPixels(4.0f);
	// Without a handler of its own the wheel is not accepted.
	EXPECT_FALSE(scene.view->handleInputEvent(GUI::MouseEvent::wheel(scene.at({5, 5}), 120.0)).isAccepted());
	// Spacing 0.5 mm: 4 pixels are 2 mm.
	EXPECT_DOUBLE_EQ(m.cursor()->radius(), 2.0);

	std::vector<std::pair<bool, int>> calls;
	m.wheelHandler = [&](bool up, int modifiers)
	{
		calls.emplace_back(up, modifiers);
		m.painter.setRadiusPixels(m.painter.radiusPixels() + (up ? 1.0f : -1.0f));
		return GUI::EventResult::accepted();
	};
	EXPECT_TRUE(scene.view->handleInputEvent(GUI::MouseEvent::wheel(scene.at({5, 5}), 120.0, 0, GUI::ControlModifier))
					.isAccepted());
	EXPECT_TRUE(scene.view->handleInputEvent(GUI::MouseEvent::wheel(scene.at({6, 5}), -120.0)).isAccepted());
	EXPECT_TRUE(scene.view->handleInputEvent(GUI::MouseEvent::wheel(scene.at({7, 5}), 0.5)).isAccepted());
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[0], std::make_pair(true, int(GUI::ControlModifier)));
	EXPECT_EQ(calls[1], std::make_pair(false, int(GUI::NoModifier)));
	// A delta that truncates to 0 counts as down.
	EXPECT_FALSE(calls[2].first);
	// The cursor is sized at the next event: (4 + 1 − 1 − 1) px × 0.5 mm.
	scene.mouse(GUI::MouseEvent::Move, {8, 8}, GUI::NoButton, GUI::NoButton);
	EXPECT_DOUBLE_EQ(m.cursor()->radius(), 1.5);
	// The cursor lies in the view plane: its axes are the screen's.
	EXPECT_NEAR(std::abs(m.cursor()->axes()[0].dot(Eigen::Vector3d::UnitX())), 1.0, 1e-9);
	EXPECT_NEAR(std::abs(m.cursor()->axes()[1].dot(Eigen::Vector3d::UnitY())), 1.0, 1e-9);
}

TEST_F(LabelingManipulatorGpu, CursorRadiusUsesTheSmallestInPlaneOrSliceSpacing)
{
	struct Case
	{
		Eigen::Vector3i size;
		Eigen::Vector3d spacing;
		double radius;
	};
	for (const Case& c : {Case{{16, 16, 8}, {1.0, 1.0, 0.5}, 0.5 * 6.0}, Case{{16, 16, 1}, {1.0, 2.0, 0.5}, 1.0 * 6.0},
						  Case{{16, 16, 8}, {0.8, 0.9, 1.5}, 0.8 * 6.0}})
	{
		auto image = makeSet<float>(c.size, c.spacing, [](int, int, int) { return 0.0f; }, Data::NONE);
		auto labels = makeLabels(c.size, c.spacing);
		GlCircle cursor;
		LabelingManipulator m(image.get(), labels.get(), &cursor);
		m.painter.setRadiusPixels(6.0f);
		GlSliceView view(32, 32);
		view.slice().setImageData(image.get());
		view.render();
		m.updateIndicator(view);
		EXPECT_DOUBLE_EQ(cursor.radius(), c.radius) << c.spacing.transpose();
	}
}

TEST_F(LabelingManipulatorGpuConcurrency, FloodFillFillsOneClosedRegionAndStopsAtBordersAndLockedLabels)
{
	// A ring of label 7 around the square [10, 30)²; label 9 in the corner outside.
	const auto ring = [](int x, int y, int) -> std::uint8_t
	{
		const bool onRing = (x >= 10 && x < 30 && (y == 10 || y == 29)) || (y >= 10 && y < 30 && (x == 10 || x == 29));
		return onRing ? 7 : (x < 3 && y < 3 ? 9 : 0);
	};
	ManipulatorScene scene(ring, LabelingManipulator::FloodFill);
	LabelingManipulator& m = scene.manipulator();
	m.setLabel(2);
	std::vector<std::thread::id> threads;
	m.labelsChanged.connect([&] { threads.push_back(std::this_thread::get_id()); });

	EXPECT_TRUE(scene.mouse(GUI::MouseEvent::Press, {20, 20}, GUI::LeftButton, GUI::LeftButton).isAccepted());
	scene.mouse(GUI::MouseEvent::Release, {20, 20}, GUI::LeftButton, GUI::NoButton);
	for (int y = 0; y < manipulatorSize; ++y)
		for (int x = 0; x < manipulatorSize; ++x)
		{
			const bool inside = x > 10 && x < 29 && y > 10 && y < 29;
			ASSERT_EQ(labelsOf(*scene.labels).at(x, y), inside ? 2 : ring(x, y, 0)) << x << ", " << y;
		}
	// The change was announced on this (the GUI) thread only.
	ASSERT_FALSE(threads.empty());
	for (const auto id : threads)
		EXPECT_EQ(id, std::this_thread::get_id());
	// Red cursor for label 2 in flood-fill mode.
	EXPECT_TRUE(m.cursor()->color().isApprox(Eigen::Vector4d(1.0, 0.0, 0.0, 1.0)));

	// A locked label is left alone; the right button does not fill.
	const std::vector<std::uint8_t> filled = scene.bytes();
	m.painter.setPreserveLabel(9, true);
	scene.mouse(GUI::MouseEvent::Press, {1, 1}, GUI::LeftButton, GUI::LeftButton);
	scene.mouse(GUI::MouseEvent::Release, {1, 1}, GUI::LeftButton, GUI::NoButton);
	EXPECT_TRUE(scene.mouse(GUI::MouseEvent::Press, {35, 35}, GUI::RightButton, GUI::RightButton).isAccepted());
	scene.mouse(GUI::MouseEvent::Release, {35, 35}, GUI::RightButton, GUI::NoButton);
	EXPECT_EQ(scene.bytes(), filled);
	// A seed already holding the label, or outside the frame, changes nothing.
	const std::size_t before = threads.size();
	m.performFloodFill(scene.image->get()->pixelToWorld({20.0, 20.0, 0.0}));
	m.performFloodFill(scene.image->get()->pixelToWorld({-5.0, 20.0, 0.0}));
	EXPECT_EQ(threads.size(), before);
	// Outside the ring: everything 0 becomes the label, the ring and the interior stay.
	m.setLabel(5);
	m.performFloodFill(scene.image->get()->pixelToWorld({35.0, 2.0, 0.0}));
	EXPECT_EQ(labelsOf(*scene.labels).at(0, 39), 5);
	EXPECT_EQ(labelsOf(*scene.labels).at(20, 20), 2);
	EXPECT_EQ(labelsOf(*scene.labels).at(10, 15), 7);
	EXPECT_EQ(labelsOf(*scene.labels).at(1, 1), 9);
}

TEST_F(LabelingManipulatorGpu, VolumeFloodFillReachesAdjacentSlicesOnlyThroughInPlaneNeighbours)
{
	// Slices 0 and 1: only (1, 1) is 0; slice 2 is 0 throughout.
	const auto value = [](int x, int y, int z) -> std::uint8_t { return z == 2 || (x == 1 && y == 1) ? 0 : 5; };
	auto image = makeSet<float>({3, 3, 3}, Eigen::Vector3d::Ones(), [](int, int, int) { return 0.0f; }, Data::NONE);
	auto labels = makeLabels({3, 3, 3}, Eigen::Vector3d::Ones(), value);
	GlCircle cursor;
	LabelingManipulator m(image.get(), labels.get(), &cursor, LabelingManipulator::FloodFill);
	m.setLabel(3);
	int changes = 0;
	m.labelsChanged.connect([&] { ++changes; });
	const auto& l = labelsOf(*labels);

	// (1, 1, 1) is not a neighbour of (1, 1, 0), and none of its in-plane neighbours in slice 1
	// holds 0: only the seed is filled.
	EXPECT_TRUE(m.sceneEventFloodFill(image->get()->pixelToWorld({1.0, 1.0, 0.0})));
	EXPECT_EQ(changes, 0);
	EXPECT_EQ(l.at(1, 1, 0), 3);
	EXPECT_EQ(l.at(1, 1, 1), 0);
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 3; ++x)
			ASSERT_EQ(l.at(x, y, 2), 0) << x << ", " << y;

	// From (1, 1, 1) slice 2 is reached through the four in-plane neighbours there and filled
	// whole; slice 0's seed keeps its label.
	m.setLabel(4);
	EXPECT_TRUE(m.sceneEventFloodFill(image->get()->pixelToWorld({1.0, 1.0, 1.0})));
	EXPECT_EQ(l.at(1, 1, 1), 4);
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 3; ++x)
			ASSERT_EQ(l.at(x, y, 2), 4) << x << ", " << y;
	EXPECT_EQ(l.at(1, 1, 0), 3);
	EXPECT_EQ(l.at(0, 0, 1), 5);
}

TEST_F(LabelingManipulatorGpu, ClearRecordsUndoAndUndoReturnsToTheRecordedFrame)
{
	auto image = std::make_unique<SharedImageSet>();
	auto labels = std::make_unique<SharedImageSet>();
	for (int f = 0; f < 2; ++f)
	{
		image->add(makeSet<float>({8, 8, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 0.0f; }, Data::NONE)->getShared(0));
		labels->add(makeLabels({8, 8, 1}, Eigen::Vector3d::Ones(), [f](int x, int, int) { return std::uint8_t(x + f); })->getShared(0));
	}
	labels->setModality(Data::LABEL);
	image->selection().setFocus(1);
	labels->selection().setFocus(1);
	GlCircle cursor;
	LabelingManipulator m(image.get(), labels.get(), &cursor);
	int changes = 0;
	m.labelsChanged.connect([&] { ++changes; });
	m.clear();
	EXPECT_EQ(changes, 1);
	EXPECT_TRUE(m.isUndoAvailable());
	for (int x = 0; x < 8; ++x)
		ASSERT_EQ(labelsOf(*labels, 1).at(x, 3), 0);
	EXPECT_EQ(labelsOf(*labels, 0).at(5, 3), 5);

	image->selection().setFocus(0);
	labels->selection().setFocus(0);
	ASSERT_TRUE(m.undo());
	EXPECT_EQ(image->focusedIndex(), 1);
	for (int x = 0; x < 8; ++x)
	{
		ASSERT_EQ(labelsOf(*labels, 1).at(x, 3), x + 1);
		ASSERT_EQ(labelsOf(*labels, 0).at(x, 3), x);
	}
}

namespace
{
	/// The label frame the host put in place before the stroke.
	enum class StrokeFrame
	{
		OnTheImagesGrid,
		TwiceTheSpacing,
		MovedByThreeVoxels
	};
	/// A 5 × 5 square another tool writes across the stroke's lower edge (none when 0).
	struct OtherToolsSquare
	{
		int label = 0;
		bool afterTheStroke = true;
	};
	struct BrushFrameRow
	{
		const char* name;
		StrokeFrame frame;
		OtherToolsSquare square;
		/// What Undo leaves: 0 the frame before the stroke (with the square), 1 the frame as the
		/// stroke and the square left it (Undo refused with a warning).
		bool undoRefused;
	};

	void writeSquare(SharedImageSet& labels, int label)
	{
		auto& l = static_cast<TypedImage<std::uint8_t>&>(*labels.mem());
		for (int y = 20; y < 25; ++y)
			for (int x = 18; x < 23; ++x)
				l.at(x, y) = std::uint8_t(label);
		labels.get()->setDirtyMem();
	}
}

// A stroke of label 4 along row 20 (radius 3) and its Undo, with the label frame on or off the
// image's grid and another tool's 5 × 5 square across the stroke's edge before or after it. Off
// the grid the brush paints nothing and says why; Undo takes back the stroke and keeps every
// voxel of the square, unless the square repeats the stroke's label after it: then its voxels over
// the stroke cannot be told from the stroke's, and Undo takes nothing back, with a warning.
TEST_F(LabelingManipulatorGpu, StrokeIntoAFrameAndItsUndoKeepEveryOtherWrite)
{
	const BrushFrameRow rows[] = {
		{"on the grid, nothing else", StrokeFrame::OnTheImagesGrid, {}, false},
		{"twice the spacing", StrokeFrame::TwiceTheSpacing, {}, false},
		{"moved by three voxels", StrokeFrame::MovedByThreeVoxels, {}, false},
		{"square of 4 before the stroke", StrokeFrame::OnTheImagesGrid, {4, false}, false},
		{"square of 4 after the stroke", StrokeFrame::OnTheImagesGrid, {4, true}, true},
		{"square of 3 after the stroke", StrokeFrame::OnTheImagesGrid, {3, true}, false},
		{"square of 150 after the stroke", StrokeFrame::OnTheImagesGrid, {150, true}, false},
		{"square of 254 after the stroke", StrokeFrame::OnTheImagesGrid, {254, true}, false},
	};
	for (const BrushFrameRow& row : rows)
	{
		SCOPED_TRACE(row.name);
		ManipulatorScene scene;
		SharedImageSet& labels = *scene.labels;
		const bool onGrid = row.frame == StrokeFrame::OnTheImagesGrid;
		if (!onGrid)
		{
			const Eigen::Vector3d spacing =
				row.frame == StrokeFrame::TwiceTheSpacing ? Eigen::Vector3d(1.0, 1.0, 1.0) : Eigen::Vector3d(0.5, 0.5, 1.0);
			auto host = makeLabels({manipulatorSize, manipulatorSize, 1}, spacing,
								   [](int x, int y, int) { return std::uint8_t(x < 3 && y < 3 ? 7 : 0); })
							->getShared(0);
			Eigen::Matrix4d pose = labels.get(0)->matrix();
			if (row.frame == StrokeFrame::MovedByThreeVoxels)
				pose(0, 3) += 1.5;
			host->setMatrix(pose);
			ASSERT_TRUE(labels.replace(0, host));
		}
		if (row.square.label && !row.square.afterTheStroke)
			writeSquare(labels, row.square.label);
		const std::vector<std::uint8_t> beforeStroke = scene.bytes();
		LabelingManipulator& m = scene.manipulator();
		m.setLabel(4);
		m.painter.setRadiusPixels(3.0f);
		Log::Capture log(Log::Warning);
		scene.mouse(GUI::MouseEvent::Press, {8.0, 20.0}, GUI::LeftButton, GUI::LeftButton);
		scene.mouse(GUI::MouseEvent::Move, {32.0, 20.0}, GUI::NoButton, GUI::LeftButton);
		scene.mouse(GUI::MouseEvent::Release, {32.0, 20.0}, GUI::LeftButton, GUI::NoButton);
		if (!onGrid)
		{
			EXPECT_EQ(scene.bytes(), beforeStroke) << "nothing is painted into a frame off the image's grid";
			EXPECT_TRUE(log.contains("image's grid", Log::Error)) << "the refusal says why";
			EXPECT_FALSE(m.isUndoAvailable()) << "no stroke to take back";
			continue;
		}
		ASSERT_NE(scene.bytes(), beforeStroke) << "the stroke paints";
		if (row.square.label && row.square.afterTheStroke)
			writeSquare(labels, row.square.label);
		const std::vector<std::uint8_t> beforeUndo = scene.bytes();
		std::vector<std::uint8_t> expected = beforeStroke;
		if (row.square.label)
			for (int y = 20; y < 25; ++y)
				for (int x = 18; x < 23; ++x)
					expected[std::size_t(x + manipulatorSize * y)] = std::uint8_t(row.square.label);
		EXPECT_EQ(m.undo(), !row.undoRefused);
		EXPECT_EQ(scene.bytes(), row.undoRefused ? beforeUndo : expected);
		EXPECT_EQ(log.contains("not undone", Log::Warning), row.undoRefused);
	}
}
