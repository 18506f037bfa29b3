/*
 * Drives displays, views and annotations on a headless OpenGL fixture, using small synthetic
 * volumes whose world positions can be worked out by hand. Data set on a display is spread over
 * its 2D, slice and 3D views; annotations added to the model appear in the views of their data;
 * mouse events sent to a view reach the manipulators. The later tests render a volume, slice or
 * thumbnail and compare hit points and pixels with the known cube. Tests that send mouse events or
 * look up hit points update or render first, and only then project world points or pick.
 */
#include "GlTestSupport.h"

#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlMesh.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/GlVolumeView.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/gl/ThumbnailManager.h"
#include "sdk/gl/GlPoint.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <QSignalSpy>

using namespace Quorvane;

namespace
{
	/// A 20³ unsigned 8-bit volume, spacing 1, identity matrix: voxel (i, j, k) sits at world
	/// (i − 9.5, j − 9.5, k − 9.5). Voxels 5 … 14 on every axis hold `inside`, the rest 0.
	std::unique_ptr<SharedImageSet> cubeVolume(std::uint8_t inside, Data::Modality modality = Data::NONE)
	{
		auto image = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 20, 20, 20));
		for (int z = 5; z < 15; ++z)
			for (int y = 5; y < 15; ++y)
				for (int x = 5; x < 15; ++x)
					image->at(x, y, z) = inside;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(modality);
		return set;
	}

	using AnnotationDisplay = Testing::GlTest;
}

TEST_F(AnnotationDisplay, DisplayPlacesDataInItsViewsAndTellsWhenItChanges)
{
	// One 2D, three slice and one 3D view make the five views counted below, four of which are
	// slice or 3D views.
	DisplayWidgetMulti display(1, 3, 1, 32);
	auto volume = cubeVolume(200);
	auto flat = std::make_unique<SharedImageSet>(
		std::shared_ptr<MemImage>(TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 8, 8))));
	QSignalSpy spy(&display, &DisplayWidgetMulti::visibleDataChanged);
	// Both items arrive in one call, so a single signal is expected, not one per item.
	display.setVisibleData(DataList{flat.get(), volume.get()});
	EXPECT_EQ(spy.count(), 1);

	EXPECT_EQ(display.views().size(), 5u);
	EXPECT_EQ(display.views(GUI::View::ViewSlice | GUI::View::View3D).size(), 4u);
	EXPECT_EQ(display.view2D(1), nullptr);
	// The 8 × 8 image has one slice and goes to the 2D view alone; the volume takes the three
	// slice views and the 3D view, four in all, and leaves the 2D view out.
	EXPECT_EQ(display.dataViews(flat.get()), std::vector<GUI::View*>{display.view2D(0)});
	EXPECT_EQ(display.dataViews(volume.get(), GUI::View::ViewSlice).size(), 3u);
	EXPECT_EQ(display.dataViews(volume.get()).size(), 4u);
	// Slice views 0, 1, 2 look along z, y and x.
	for (int i = 0; i < 3; ++i)
	{
		const auto* view = static_cast<GlSliceView*>(display.viewSlice(i)->view());
		EXPECT_EQ(view->slice().slice().axisClosest(), 2 - i);
		// A view of 20 slices starts in the middle, at index 20 / 2 = 10.
		EXPECT_EQ(view->slice().currentSlice(), 10);
	}
	EXPECT_EQ(static_cast<GlVolumeView*>(display.view3D(0)->view())->data().size(), 1u);
	EXPECT_TRUE(display.update());

	// Deleting a shown item takes it out of every view.
	volume.reset();
	// The spy counts from the start: one signal from setVisibleData and a second from the
	// deletion.
	EXPECT_EQ(spy.count(), 2);
	EXPECT_EQ(display.visibleData().size(), 1);
	EXPECT_EQ(static_cast<GlSliceView*>(display.viewSlice(0)->view())->slice().imageData(), nullptr);
	EXPECT_TRUE(static_cast<GlVolumeView*>(display.view3D(0)->view())->data().empty());
	EXPECT_TRUE(display.update());
}

TEST_F(AnnotationDisplay, ModelOwnsAnnotationsShowsThemWithTheirDataAndDropsThemWithIt)
{
	GlMainWindow window(1, 3, 1, 32);
	ASSERT_EQ(window.display(), &window.displayWidget());
	ASSERT_EQ(window.annotationModel(), &window.annotations());
	AnnotationModel& model = *window.annotationModel();
	auto volume = cubeVolume(200);
	window.display()->setVisibleData(DataList{volume.get()});

	auto* spline = new GlSpline({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, true);
	// The default manipulator depends on the object: a spline has control points to drag and gets
	// the point-based one, while the mesh further down must get another kind.
	Manipulator* manipulator = model.createDefaultManipulator(spline);
	EXPECT_NE(dynamic_cast<PointBasedAnnotationManipulator*>(manipulator), nullptr);
	// The last argument hands the spline and manipulator over to the annotation, which is why
	// nothing here deletes them. Objects built around locals, as in the create-mode test, pass
	// false instead.
	auto* annotation = new Interactive<GlSpline, Manipulator>(spline, manipulator, true);
	// Frame -1 ties the annotation to no single frame, so it counts as current at the focused
	// frame 0. The mesh annotation, added for frame 3, does not.
	model.add(annotation, volume.get(), -1);
	auto* mesh = new GlMesh(std::make_shared<Mesh>());
	Manipulator* plain = model.createDefaultManipulator(mesh);
	EXPECT_EQ(dynamic_cast<PointBasedAnnotationManipulator*>(plain), nullptr);
	auto* meshAnnotation = new Interactive<GlMesh, Manipulator>(mesh, plain, true);
	model.add(meshAnnotation, volume.get(), 3);

	EXPECT_EQ(model.getAll().size(), 2u);
	// With true the frame is ignored and both annotations are returned.
	EXPECT_EQ(model.getAnnotations(volume.get(), true).size(), 2u);
	// The focused frame is 0: the frame-3 annotation is not among the current ones.
	EXPECT_EQ(model.getAnnotations(volume.get(), false), std::vector<InteractiveObject*>{annotation});
	// In the views that show the volume (slice and 3D views), not in the 2D view.
	EXPECT_EQ(window.display()->dataViews(volume.get()).size(), 4u);
	for (GUI::View* view : window.display()->dataViews(volume.get()))
	{
		EXPECT_TRUE(view->view()->hasObject(spline));
		EXPECT_TRUE(view->hasObject(annotation));
	}
	EXPECT_FALSE(window.display()->view2D(0)->view()->hasObject(spline));

	// Removing with false leaves the annotation alive and gives it back to the caller, hence the
	// delete below. The second call asks for deletion but must fail without touching the object,
	// because the model no longer holds it; otherwise the delete would be a second one.
	EXPECT_TRUE(model.remove(meshAnnotation, false));
	EXPECT_FALSE(model.remove(meshAnnotation, true));
	EXPECT_FALSE(window.display()->viewSlice(0)->view()->hasObject(mesh));
	delete meshAnnotation;

	// Only the spline annotation is left now, so deleting its volume must empty both the model and
	// the slice view.
	volume.reset();
	EXPECT_TRUE(model.getAll().empty());
	EXPECT_TRUE(window.display()->viewSlice(0)->view()->objects().empty());
}

TEST_F(AnnotationDisplay, DraggingAPointInASliceViewMovesItToThePointer)
{
	DisplayWidgetMulti display(0, 1, 0, 20);
	AnnotationModel model(&display);
	auto volume = cubeVolume(200);
	display.setVisibleData(DataList{volume.get()});
	GUI::View& view = *display.viewSlice(0);
	const GlView& glView = *view.view();
	ASSERT_TRUE(display.update());

	// The axial plane through slice 10 is at world z = 0.5.
	auto* line = new GlLine({-5, -5, 0.5}, {5, 5, 0.5});
	model.add(new Interactive<GlLine, Manipulator>(line, model.createDefaultManipulator(line), true), volume.get());
	// Only x and y of the projected points are used, as the pointer position in the view. The
	// press lands one pixel off the end point in both directions, so picking must tolerate a near
	// miss.
	const Eigen::Vector3d grab = glView.state().project({5, 5, 0.5});
	const Eigen::Vector3d target = glView.state().project({2, 7, 0.5});
	EXPECT_TRUE(view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, grab.head<2>() + Eigen::Vector2d(1, 1),
													  GUI::LeftButton, GUI::LeftButton))
					.isAccepted());
	// A move changes no button, so it passes NoButton first and the held left button last; the
	// release names the left button as the one that changed.
	EXPECT_TRUE(view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, target.head<2>(), GUI::NoButton, GUI::LeftButton))
					.isAccepted());
	EXPECT_TRUE(view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, target.head<2>(), GUI::LeftButton))
					.isAccepted());
	// The tolerance is far below a pixel, so the point must land exactly under the pointer: the
	// one-pixel offset of the press may not be carried along. Its z stays 0.5, on the slice plane.
	EXPECT_TRUE(line->points()[1].isApprox(Eigen::Vector3d(2, 7, 0.5), 1e-9));
	EXPECT_TRUE(line->points()[0].isApprox(Eigen::Vector3d(-5, -5, 0.5)));

	// Far from both points nothing is picked, and hidden lines take no input.
	EXPECT_FALSE(view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, {0, 19}, GUI::LeftButton, GUI::LeftButton))
					 .isAccepted());
	line->setVisible(false);
	// The press is right on the moved end point, which a visible line would have accepted. The
	// result must be empty, which is checked separately from merely not being accepted.
	EXPECT_TRUE(view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, target.head<2>(), GUI::LeftButton, GUI::LeftButton))
					.isEmpty());
}

TEST_F(AnnotationDisplay, CreateModeAddsClickedPointsUntilTheShapeIsComplete)
{
	DisplayWidgetMulti display(0, 1, 0, 20);
	auto volume = cubeVolume(200);
	display.setVisibleData(DataList{volume.get()});
	GUI::View& view = *display.viewSlice(0);
	ASSERT_TRUE(display.update());
	GlLine line;
	// The line starts without points and the manipulator in Create mode, so each press below adds
	// a point where it lands instead of picking an existing one.
	PointBasedAnnotationManipulator manipulator(&line, PointBasedAnnotationManipulator::Create);
	InteractiveObject object(&line, &manipulator, false);
	view.addObject(&object);
	const GL::ViewState& state = view.view()->state();
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(-3, 1, 0.5), Eigen::Vector3d(4, -2, 0.5)})
		EXPECT_TRUE(view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, state.project(p).head<2>(),
														  GUI::LeftButton, GUI::LeftButton))
						.isAccepted());
	ASSERT_EQ(line.numberOfPoints(), 2);
	EXPECT_TRUE(line.points()[0].isApprox(Eigen::Vector3d(-3, 1, 0.5), 1e-9));
	EXPECT_TRUE(line.points()[1].isApprox(Eigen::Vector3d(4, -2, 0.5), 1e-9));
	// A line holds at most two points, so the second click completes it and the manipulator
	// switches itself from Create to Edit.
	EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::Edit);
	// The object, its manipulator and the line are locals destroyed before the display, so the
	// view has to let go of them first.
	view.removeObject(&object);
}

TEST_F(AnnotationDisplay, GoToMovesSliceViewsThroughTheObject)
{
	DisplayWidgetMulti display(0, 3, 0, 16);
	auto volume = cubeVolume(1);
	display.setVisibleData(DataList{volume.get()});
	// Voxel (3, 12, 7) is at world (−6.5, 2.5, −2.5).
	InteractiveObject object(new GlPoint(Eigen::Vector3d(-6.5, 2.5, -2.5)), nullptr, true);
	ASSERT_TRUE(object.goTo(&display, volume.get(), -1));
	// The views look along z, y and x, so the voxel index appears in reverse order. Adding 9.5 to
	// each world coordinate gives -2.5 + 9.5 = 7, 2.5 + 9.5 = 12 and -6.5 + 9.5 = 3.
	const int expected[3] = {7, 12, 3};
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(static_cast<GlSliceView*>(display.viewSlice(i)->view())->slice().currentSlice(), expected[i]) << i;
	// Without a drawable object there is no position to go to, so the call reports failure.
	InteractiveObject empty(nullptr, nullptr, true);
	EXPECT_FALSE(empty.goTo(&display, volume.get(), -1));
}

TEST_F(AnnotationDisplay, VolumeViewFindsTheFirstVisibleVoxelUnderAPixel)
{
	GlVolumeView view(64, 64);
	auto labels = cubeVolume(1, Data::LABEL);
	view.setVisibleData(DataList{labels.get()});
	ASSERT_TRUE(view.render());
	// The camera looks along −z: the first labelled voxels under the centre are the top layer
	// of the cube, voxel z = 14, whose upper face is at world z = 14.5 − 9.5 = 5.
	const auto hit = view.firstHitpointLocation({32, 32}, 0);
	ASSERT_TRUE(hit);
	// Half a voxel of tolerance tells the layers apart: a hit on the next layer down, whose upper
	// face is at z = 4, would fail.
	EXPECT_NEAR(hit->z(), 5.0, 0.5);
	EXPECT_NEAR(hit->x(), 0.0, 0.5);
	// A corner pixel looks past the cube; with a radius reaching the cube it hits.
	const Eigen::Vector3d beside = view.state().project({7.0, 0.0, 0.0});
	// The cube ends at world x = 14.5 - 9.5 = 5, so x = 7 is two units beside it: a miss for the
	// exact pixel, but within reach of a radius of 8 pixels.
	const Eigen::Vector2i pixel(int(beside.x()), int(beside.y()));
	EXPECT_FALSE(view.firstHitpointLocation(pixel, 0));
	EXPECT_TRUE(view.firstHitpointLocation(pixel, 8));
	EXPECT_FALSE(view.firstHitpointLocation({0, 0}, 0));
}

TEST_F(AnnotationDisplay, VolumeViewPicksImagesAtTheirLevelInTrueValues)
{
	// A cube of true value 200 in a volume of 0 (level 100), stored under several value scalings
	// (stored = (true + shift) · scale): the first voxel at or above the level under the centre is
	// always the cube's top layer, whose upper face is at world z = 5.
	struct Case
	{
		double scale, shift;
	};
	// The stored pairs for cube and surroundings are 200 and 0, 0 and 200, 105 and 5, then 150 and
	// 200. With a negative scale the cube is stored darker than its surroundings, so comparing
	// stored values with the level in the usual direction would pick the outside. All the values
	// are whole and fit into 8 bits.
	for (const Case& c : {Case{1.0, 0.0}, Case{-1.0, -200.0}, Case{0.5, 10.0}, Case{-0.25, -800.0}})
	{
		ImageDescriptor desc(PixelType::UByte, 20, 20, 20);
		desc.scale = c.scale;
		desc.shift = c.shift;
		auto stored = TypedImage<std::uint8_t>::create(desc);
		for (int z = 0; z < 20; ++z)
			for (int y = 0; y < 20; ++y)
				for (int x = 0; x < 20; ++x)
				{
					const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15 && z >= 5 && z < 15;
					stored->at(x, y, z) = std::uint8_t(((inside ? 200.0 : 0.0) + c.shift) * c.scale);
				}
		SharedImageSet set(std::shared_ptr<MemImage>(std::move(stored)));
		GlVolumeView view(64, 64);
		view.setVisibleData(DataList{&set});
		ASSERT_TRUE(view.render());
		const auto hit = view.firstHitpointLocation({32, 32}, 0);
		ASSERT_TRUE(hit) << c.scale;
		EXPECT_NEAR(hit->z(), 5.0, 0.5) << c.scale;
		EXPECT_NEAR(hit->x(), 0.0, 0.5) << c.scale;
	}
}

TEST_F(AnnotationDisplay, MeshInASliceViewIsDrawnWhereItCutsThePlane)
{
	// A tetrahedron spanning z from −4 to 4 around the origin; the axial plane at z = 0.5 cuts it.
	auto mesh = std::make_shared<Mesh>(std::vector<Eigen::Vector3f>{{-6, -6, -4}, {6, -6, -4}, {0, 6, -4}, {0, 0, 4}},
									   std::vector<Eigen::Vector3i>{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}});
	GlMesh glMesh(mesh);
	glMesh.setColor(Eigen::Vector3d(0, 1, 0));
	const auto segments = glMesh.planeIntersection({0, 0, 0.5}, {0, 0, 1});
	// Each of the three side faces is cut in one segment of two points, which makes six. The base
	// lies at z = -4 and is not cut.
	EXPECT_EQ(segments.size(), 6u);
	for (const Eigen::Vector3f& p : segments)
		EXPECT_NEAR(p.z(), 0.5f, 1e-5f);

	// The cube value is 0 as well, so the volume supplies the slice geometry without adding any
	// contrast of its own to the picture.
	auto volume = cubeVolume(0);
	GlSliceView view(20, 20);
	view.setImageData(volume.get());
	view.addObject(&glMesh);
	const QImage image = view.renderImage();
	ASSERT_FALSE(image.isNull());
	int green = 0;
	for (int y = 0; y < 20; ++y)
		for (int x = 0; x < 20; ++x)
			green += image.pixelColor(x, y) == QColor(0, 255, 0);
	// An outline, not a filled triangle: some pixels, far fewer than the section's area.
	EXPECT_GT(green, 10);
	EXPECT_LT(green, 60);
	// At z = 0.5 the section has its corners at (±2.625, -2.625) and (0, 2.625). The middle of the
	// view lies inside it and would be green if the triangle were filled.
	EXPECT_NE(image.pixelColor(10, 10), QColor(0, 255, 0));
	EXPECT_TRUE(glMesh.bounds().isApprox(Eigen::AlignedBox3d(Eigen::Vector3d(-6, -6, -4), Eigen::Vector3d(6, 6, 4))));
}

TEST_F(AnnotationDisplay, ThumbnailsShowTheMiddleSliceOverTheBackground)
{
	auto labels = cubeVolume(1, Data::LABEL);
	// Label 1 is opaque red and the background below is blue, so the red and blue channels alone
	// show which of the two a pixel came from.
	LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labels).setLabelColor(1, {1, 0, 0, 1});
	auto thumbnail = ThumbnailManager::instance().renderThumbnail(*labels, 40, {0, 0, 1, 1});
	ASSERT_TRUE(thumbnail);
	const auto& rgba = static_cast<const TypedImage<std::uint8_t>&>(*thumbnail);
	ASSERT_EQ(rgba.descriptor().dimensions(), Eigen::Vector3i(40, 40, 1));
	ASSERT_EQ(rgba.descriptor().channels, 4);
	// 20 voxels fill 40 pixels: the cube (voxels 5 … 14) covers pixels 10 … 29.
	EXPECT_EQ(rgba.at(20, 20, 0, 0), 255);
	// No blue in the middle: the opaque label hides the background completely.
	EXPECT_EQ(rgba.at(20, 20, 0, 2), 0);
	// Pixel (2, 2) falls on voxel 1, outside the cube, where the value is 0 and the background
	// shows through.
	EXPECT_EQ(rgba.at(2, 2, 0, 2), 255);
	EXPECT_EQ(rgba.at(2, 2, 0, 0), 0);

	// A set without images and a size of 0 both give no thumbnail instead of an empty picture.
	EXPECT_FALSE(ThumbnailManager::instance().renderThumbnail(SharedImageSet(), 40, {0, 0, 0, 1}));
	EXPECT_FALSE(ThumbnailManager::instance().renderThumbnail(*labels, 0, {0, 0, 0, 1}));
}
