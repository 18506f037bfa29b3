// Brush driven by mouse input in real slice views on the headless context: strokes read back from
// the label map against the tube of the brush radius, erasing, the signals of a stroke, the
// outline preview that never touches the labels, painting in 2D, view linking and the view helpers.
#include "PaintTestSupport.h"

#include "interactive/Brush.h"
#include "interactive/GlIsolineRenderer.h"
#include "interactive/LabelPainter.h"
#include "interactive/ViewHelpers.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/View.h"

using namespace Quorvane;
using Quorvane::Seg::Brush;
using Quorvane::Seg::LabelPainter;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;
using Quorvane::Testing::scaledDistance;

namespace
{
	using BrushGpu = Testing::PaintTest;
	constexpr int brushSize = 24;

	struct BrushScene
	{
		BrushScene()
			: display(0, 3, 0, 4 * brushSize)
			, image(makeSet<float>({brushSize, brushSize, brushSize}, Eigen::Vector3d::Ones(),
								   [](int, int, int) { return 100.0f; }, Data::NONE))
			, labels(makeLabels({brushSize, brushSize, brushSize}, Eigen::Vector3d::Ones()))
		{
			display.setVisibleData(DataList{image.get()});
			display.update();
			painter.setCurrent(image.get(), labels.get());
			painter.setRadiusPixels(2.0f);
		}
		GUI::View& view(int i) { return *display.viewSlice(i); }
		Eigen::Vector2d at(int i, const Eigen::Vector3d& pixel)
		{
			return view(i).view()->state().project(image->get()->pixelToWorld(pixel)).head<2>();
		}
		void send(int i, GUI::MouseEvent::Type type, const Eigen::Vector3d& pixel, int button, int buttons)
		{
			view(i).handleInputEvent(GUI::MouseEvent(type, at(i, pixel), button, buttons));
		}
		int count(int value)
		{
			const auto& l = labelsOf(*labels);
			int n = 0;
			for (int z = 0; z < brushSize; ++z)
				for (int y = 0; y < brushSize; ++y)
					for (int x = 0; x < brushSize; ++x)
						n += l.at(x, y, z) == value;
			return n;
		}

		DisplayWidgetMulti display;
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		LabelPainter painter;
	};
}

TEST_F(BrushGpu, LeftDragPaintsTheTubeRightDragErasesAndTheSignalsFrameTheStroke)
{
	BrushScene scene;
	Brush brush(scene.painter, DisplayWidgetMultiAdapter(&scene.display));
	brush.setLinkViews(false);
	brush.setLabel(3);
	int started = 0, finished = 0;
	std::vector<bool> steps;
	brush.strokeStarted.connect([&] { ++started; });
	brush.strokeFinished.connect([&] { ++finished; });
	brush.painted.connect([&](bool paint) { steps.push_back(paint); });
	// Disabled: nothing reaches the brush.
	scene.send(0, GUI::MouseEvent::Press, {5, 5, 12}, GUI::LeftButton, GUI::LeftButton);
	EXPECT_EQ(started, 0);
	scene.send(0, GUI::MouseEvent::Release, {5, 5, 12}, GUI::LeftButton, GUI::NoButton);
	brush.enable();
	EXPECT_TRUE(scene.view(0).view()->hasObject(&brush.outlineRenderer()));

	// Slice view 0 looks along z through the middle layer; without painting in 2D the brush
	// paints a 3D tube around the stroke in that plane.
	const Eigen::Vector3d a = scene.image->get()->worldToPixel(
		static_cast<GlSliceView*>(scene.view(0).view())->slice().slice().center());
	const Eigen::Vector3d p0(5.0, 6.0, a.z()), p1(17.0, 9.0, a.z());
	scene.send(0, GUI::MouseEvent::Press, p0, GUI::LeftButton, GUI::LeftButton);
	scene.send(0, GUI::MouseEvent::Move, p1, GUI::NoButton, GUI::LeftButton);
	EXPECT_TRUE(brush.isPainting());
	scene.send(0, GUI::MouseEvent::Release, p1, GUI::LeftButton, GUI::NoButton);
	EXPECT_FALSE(brush.isPainting());
	EXPECT_EQ(started, 1);
	EXPECT_EQ(finished, 1);
	EXPECT_EQ(steps, (std::vector<bool>{true, true}));
	const auto& l = labelsOf(*scene.labels);
	int mismatches = 0;
	for (int zz = 0; zz < brushSize; ++zz)
		for (int y = 0; y < brushSize; ++y)
			for (int x = 0; x < brushSize; ++x)
			{
				const double d = scaledDistance({double(x), double(y), double(zz)}, p0, p1, Eigen::Vector3d::Ones());
				if (std::abs(d - 2.0) < 1e-2)
					continue;
				mismatches += l.at(x, y, zz) != (d < 2.0 ? 3 : 0);
			}
	EXPECT_EQ(mismatches, 0);
	const int paintedCount = scene.count(3);
	EXPECT_GT(paintedCount, 100);

	// Hovering draws only the preview.
	scene.send(0, GUI::MouseEvent::Move, {12, 18, a.z()}, GUI::NoButton, GUI::NoButton);
	EXPECT_EQ(scene.count(3), paintedCount);
	ASSERT_NE(scene.painter.stencil(), nullptr);

	// A right drag erases, reported as painted(false).
	scene.send(0, GUI::MouseEvent::Press, p0, GUI::RightButton, GUI::RightButton);
	scene.send(0, GUI::MouseEvent::Move, p1, GUI::NoButton, GUI::RightButton);
	scene.send(0, GUI::MouseEvent::Release, p1, GUI::RightButton, GUI::NoButton);
	EXPECT_EQ(steps.back(), false);
	EXPECT_EQ(finished, 2);
	EXPECT_EQ(scene.count(3), 0);

	brush.disable();
	EXPECT_FALSE(scene.view(0).view()->hasObject(&brush.outlineRenderer()));
	scene.send(0, GUI::MouseEvent::Press, p0, GUI::LeftButton, GUI::LeftButton);
	EXPECT_EQ(started, 2);
	EXPECT_EQ(scene.count(3), 0);
}

TEST_F(BrushGpu, PaintIn2DKeepsTheStrokeInTheSliceAndLinkedViewsFollow)
{
	BrushScene scene;
	Brush brush(scene.painter, DisplayWidgetMultiAdapter(&scene.display));
	brush.setPaintIn2D(true);
	brush.setLabel(2);
	brush.enable();
	const double layer = scene.image->get()->worldToPixel(static_cast<GlSliceView*>(scene.view(0).view())->slice().slice().center()).z();
	const Eigen::Vector3d p(8.0, 10.0, layer);
	scene.send(0, GUI::MouseEvent::Press, p, GUI::LeftButton, GUI::LeftButton);
	scene.send(0, GUI::MouseEvent::Release, p, GUI::LeftButton, GUI::NoButton);
	const auto& l = labelsOf(*scene.labels);
	const int z = int(std::lround(layer));
	EXPECT_EQ(l.at(8, 10, z), 2);
	for (int zz = 0; zz < brushSize; ++zz)
	{
		if (zz == z)
			continue;
		for (int y = 0; y < brushSize; ++y)
			for (int x = 0; x < brushSize; ++x)
				ASSERT_EQ(l.at(x, y, zz), 0) << x << ", " << y << ", " << zz;
	}
	// The other slice views were centred on the stroke point; the painted view kept its place.
	const Eigen::Vector3d world = scene.image->get()->pixelToWorld(p);
	for (int i : {1, 2})
		EXPECT_TRUE(static_cast<GlSliceView*>(scene.view(i).view())->slice().slice().center().isApprox(world, 1e-6)) << i;
	// The three planes now meet in the stroke point.
	const std::optional<Eigen::Vector3d> common = Seg::getIntersection(DisplayWidgetMultiAdapter(&scene.display));
	ASSERT_TRUE(common);
	EXPECT_NEAR(common->x(), world.x(), 1e-6);
	EXPECT_NEAR(common->y(), world.y(), 1e-6);
}

TEST_F(BrushGpu, ViewHelpers)
{
	// Fewer than three slice views: no intersection.
	DisplayWidgetMulti two(1, 2, 0, 32);
	EXPECT_FALSE(Seg::getIntersection(DisplayWidgetMultiAdapter(&two)));
	EXPECT_FALSE(Seg::getIntersection(DisplayWidgetMultiAdapter()));

	// The circle lies in the screen plane at the point and keeps its radius.
	auto image = makeSet<float>({16, 16, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 0.0f; }, Data::NONE);
	GlSliceView view(32, 32);
	view.slice().setImageData(image.get());
	view.render();
	GlCircle circle;
	circle.setRadius(3.5);
	Seg::showCircleOnView(circle, view, {1.0, 2.0, 0.0});
	EXPECT_TRUE(circle.center().isApprox(Eigen::Vector3d(1.0, 2.0, 0.0)));
	EXPECT_DOUBLE_EQ(circle.radius(), 3.5);
	EXPECT_NEAR(std::abs(circle.axes()[0].dot(view.state().viewDirection())), 0.0, 1e-9);
	EXPECT_NEAR(std::abs(circle.axes()[1].dot(view.state().viewDirection())), 0.0, 1e-9);
}

TEST_F(BrushGpu, PaintIn2DOnRotatedVolumesKeepsTheStrokeInTheLayerOfItsFirstPoint)
{
	// A click with paint in 2D in each slice view of a 30 × 28 × 12 volume of spacing 1 × 1 × 3
	// under several poses, the views centred on a point off its voxel's centre. Known answer: the
	// voxels of the brush ball (radius 3 pixels) in the layer of the clicked voxel across the
	// view's normal: one slice where the normal lies along an image axis.
	const Eigen::Vector3i size(30, 28, 12);
	const Eigen::Vector3d spacing(1.0, 1.0, 3.0);
	const std::vector<std::pair<const char*, Eigen::AngleAxisd>> poses = {
		{"axis-aligned", Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitX())},
		{"45 degrees about x", Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitX())},
		{"oblique", Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 3.0).normalized())},
	};
	for (const auto& [name, rotation] : poses)
		for (int v = 0; v < 3; ++v)
		{
			SCOPED_TRACE(std::string(name) + ", slice view " + std::to_string(v));
			DisplayWidgetMulti display(0, 3, 0, 96);
			auto image = makeSet<float>(size, spacing, [](int, int, int) { return 100.0f; }, Data::NONE);
			auto labels = makeLabels(size, spacing);
			Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
			imageToWorld.topLeftCorner<3, 3>() = rotation.toRotationMatrix();
			imageToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(12.0, -4.0, 30.0);
			image->setMatrix(imageToWorld.inverse());
			labels->setMatrix(imageToWorld.inverse());
			display.setVisibleData(DataList{image.get()});
			display.update();
			LabelPainter painter;
			ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
			painter.setRadiusPixels(3.0f);
			Brush brush(painter, DisplayWidgetMultiAdapter(&display));
			brush.setPaintIn2D(true);
			brush.setLinkViews(false);
			brush.enable();

			const SharedImage& frame = *image->get();
			const Eigen::Vector3d a(15.3, 13.8, 6.4);
			const Eigen::Vector3d point = frame.pixelToWorld(a);
			Seg::centerSliceViewsAt(DisplayWidgetMultiAdapter(&display), point, nullptr, false, image.get());
			GUI::View& view = *display.viewSlice(v);
			const Eigen::Vector3d normal = static_cast<GlSliceView*>(view.view())->slice().slice().normal();
			const Eigen::Vector2d at = view.view()->state().project(point).head<2>();
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, at, GUI::LeftButton, GUI::LeftButton));
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, at, GUI::LeftButton, GUI::NoButton));

			const Eigen::Vector3i first(15, 14, 6);
			const auto& l = labelsOf(*labels);
			int painted = 0, mismatches = 0;
			for (int z = 0; z < size.z(); ++z)
				for (int y = 0; y < size.y(); ++y)
					for (int x = 0; x < size.x(); ++x)
					{
						const double d = scaledDistance(Eigen::Vector3d(x, y, z), a, a, Eigen::Vector3d(1.0, 1.0, 3.0));
						const std::optional<bool> layer =
							Testing::inStrokeLayer({x, y, z}, first, normal, rotation.toRotationMatrix(), spacing);
						if (std::abs(d - 3.0) < 1e-3 || !layer)
							continue;
						const int want = d < 3.0 && *layer ? 1 : 0;
						painted += want;
						if (l.at(x, y, z) != want && mismatches++ < 5)
							ADD_FAILURE() << "voxel " << x << ", " << y << ", " << z << ": " << int(l.at(x, y, z))
										  << " instead of " << want;
					}
			EXPECT_EQ(mismatches, 0);
			EXPECT_GE(painted, 5);
		}
}

// A stroke interrupted by disable() ends there (`strokeFinished`), and the buttons it held are
// forgotten: after enable() a hover paints nothing and the next press begins a stroke of its own
// (`strokeStarted`), in a slice view of a one-slice image and of a volume alike. Known answer:
// the two tubes of the brush radius around the two strokes, nothing between them.
TEST_F(BrushGpu, AStrokeInterruptedByDisableEndsAndTheNextOneIsPaintedAlone)
{
	struct StrokeInterruptionCase
	{
		const char* name;
		bool disableAndEnable;
	};
	const StrokeInterruptionCase cases[] = {{"released normally", false}, {"disabled and enabled again", true}};
	for (const int slices : {1, brushSize})
		for (const StrokeInterruptionCase& c : cases)
		{
			SCOPED_TRACE(std::string(slices == 1 ? "one-slice image, " : "volume, ") + c.name);
			const Eigen::Vector3i size(brushSize, brushSize, slices);
			DisplayWidgetMulti display(slices == 1 ? 1 : 0, slices == 1 ? 0 : 1, 0, 4 * brushSize);
			auto image = makeSet<float>(size, Eigen::Vector3d::Ones(), [](int, int, int) { return 100.0f; }, Data::NONE);
			auto labels = makeLabels(size, Eigen::Vector3d::Ones());
			display.setVisibleData(DataList{image.get()});
			display.update();
			LabelPainter painter;
			ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
			painter.setRadiusPixels(2.0f);
			Brush brush(painter, DisplayWidgetMultiAdapter(&display));
			brush.setLinkViews(false);
			int started = 0, finished = 0;
			brush.strokeStarted.connect([&] { ++started; });
			brush.strokeFinished.connect([&] { ++finished; });
			brush.enable();

			GUI::View& view = slices == 1 ? *display.view2D(0) : *display.viewSlice(0);
			const double z = image->get()->worldToPixel(static_cast<GlSliceView*>(view.view())->slice().slice().center()).z();
			const auto send = [&](GUI::MouseEvent::Type type, const Eigen::Vector3d& pixel, int button, int buttons) {
				const Eigen::Vector2d at = view.view()->state().project(image->get()->pixelToWorld(pixel)).head<2>();
				view.handleInputEvent(GUI::MouseEvent(type, at, button, buttons));
			};
			const Eigen::Vector3d p0(4, 4, z), p1(4, 18, z), hover(12, 12, z), q0(19, 18, z), q1(19, 6, z);
			send(GUI::MouseEvent::Press, p0, GUI::LeftButton, GUI::LeftButton);
			send(GUI::MouseEvent::Move, p1, GUI::NoButton, GUI::LeftButton);
			if (c.disableAndEnable)
			{
				brush.disable();
				EXPECT_FALSE(brush.isPainting());
				EXPECT_EQ(finished, 1);
			}
			send(GUI::MouseEvent::Release, p1, GUI::LeftButton, GUI::NoButton);
			if (c.disableAndEnable)
				brush.enable();
			send(GUI::MouseEvent::Move, hover, GUI::NoButton, GUI::NoButton);
			EXPECT_FALSE(brush.isPainting());
			EXPECT_EQ(finished, 1);
			send(GUI::MouseEvent::Press, q0, GUI::LeftButton, GUI::LeftButton);
			send(GUI::MouseEvent::Move, q1, GUI::NoButton, GUI::LeftButton);
			send(GUI::MouseEvent::Release, q1, GUI::LeftButton, GUI::NoButton);
			EXPECT_EQ(started, 2);
			EXPECT_EQ(finished, 2);

			const auto& l = labelsOf(*labels);
			int mismatches = 0;
			for (int zz = 0; zz < slices; ++zz)
				for (int y = 0; y < brushSize; ++y)
					for (int x = 0; x < brushSize; ++x)
					{
						const Eigen::Vector3d v(x, y, zz);
						const double d = std::min(scaledDistance(v, p0, p1, Eigen::Vector3d::Ones()),
												  scaledDistance(v, q0, q1, Eigen::Vector3d::Ones()));
						if (std::abs(d - 2.0) < 1e-2)
							continue;
						mismatches += l.at(x, y, zz) != (d < 2.0 ? 1 : 0);
					}
			EXPECT_EQ(mismatches, 0);
		}
}
