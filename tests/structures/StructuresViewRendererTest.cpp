/*
 * Checks how StructuresViewRenderer brings label maps and their structures into a multi-view
 * display. A test builds a small label map, wraps it in a StructuresView, hands that to the
 * renderer and then asks both the renderer and the display what is shown. Overlays are looked up
 * in the 2D and slice views, volume rendering in the 3D view. Meshes become ready while GUI events
 * run, so the event loop has to spin before they are checked.
 */
#include "interactive/GlIsolineRenderer.h"
#include "interactive/GlLabelRenderer.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlMesh.h"
#include "sdk/gl/GlVolumeView.h"
#include "sdk/gl/View.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/StructuresView.h"
#include "structures/StructuresViewRenderer.h"
#include "tests/interactive/PaintTestSupport.h"
#include "tests/structures/SpinGuiEvents.h"
#include "tests/support/QtTestApplication.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using Seg::Structure;
using Seg::StructuresView;
using Seg::StructuresViewRenderer;

namespace
{
	class StructuresViewRendererConcurrency : public Testing::PaintTest
	{
	protected:
		void SetUp() override
		{
			Testing::PaintTest::SetUp();
			TestSupport::qtApplication();
		}

		// Voxels and configurations are independent: the box holds value 1 at x 4 to 7 and value 2
		// at x 8 to 11 whatever is listed, but only the listed values get a configuration. With
		// several slices the two outermost at each end stay empty, so 12 slices are filled from z
		// 2 to 9.
		static std::unique_ptr<SharedImageSet> labels(int slices, std::initializer_list<int> values)
		{
			auto set = Testing::makeLabels({16, 16, slices}, Eigen::Vector3d::Ones(), [slices](int x, int y, int z) {
				const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12 && (slices == 1 || (z >= 2 && z < slices - 2));
				return std::uint8_t(inside ? (x < 8 ? 1 : 2) : 0);
			});
			for (int v : values)
				LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*set).setLabelConfig(
					v, LabelDataComponent::defaultLabelConfig(v));
			return set;
		}

		// True only if each view holds the object. An empty list answers false, so a display
		// without such views does not count as showing it.
		static bool shownIn(const std::vector<GUI::View*>& views, const GlObject* object)
		{
			for (GUI::View* view : views)
				if (!view->view()->hasObject(object))
					return false;
			return !views.empty();
		}

		// The cast relies on the 3D view holding a GlVolumeView; the set is then found by address
		// among the data rendered there.
		static bool volumeRendered(DisplayWidgetMulti& display, const SharedImageSet* set)
		{
			const auto& entries = static_cast<GlVolumeView*>(display.view3D(0)->view())->data();
			return std::any_of(entries.begin(), entries.end(), [set](const auto& e) { return e.data == set; });
		}

		DisplayWidgetMulti display{1, 3, 1, 64};
	};
}

TEST_F(StructuresViewRendererConcurrency, OverlaysGoToTheViewsThatFitTheLabelMap)
{
	auto flat = labels(1, {1, 2});
	auto volume = labels(40, {1});
	StructuresView view({flat.get(), volume.get()});
	StructuresViewRenderer renderer(display);
	renderer.setStructuresView(&view);

	const auto* flatRenderer = renderer.labelMapRenderer(flat.get());
	const auto* volumeRenderer = renderer.labelMapRenderer(volume.get());
	ASSERT_TRUE(flatRenderer && volumeRenderer);
	EXPECT_TRUE(shownIn(display.views(GUI::View::View2D), flatRenderer->fill.get()));
	EXPECT_FALSE(shownIn(display.views(GUI::View::ViewSlice), flatRenderer->fill.get()));
	EXPECT_TRUE(shownIn(display.views(GUI::View::ViewSlice), volumeRenderer->outline.get()));
	EXPECT_DOUBLE_EQ(flatRenderer->fill->opacity(), 0.5);
	EXPECT_TRUE(volumeRendered(display, flat.get()));
	EXPECT_TRUE(volumeRendered(display, volume.get()));

	renderer.setLineThicknessPx(3.5);
	renderer.setLabelRendererOpacity(0.25);
	EXPECT_DOUBLE_EQ(volumeRenderer->outline->thicknessPx(), 3.5);
	EXPECT_DOUBLE_EQ(flatRenderer->fill->opacity(), 0.25);

	// Deleting one of two structures keeps the overlays, deleting the last removes them.
	auto& component = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*flat);
	// Kept as a bare address because the renderer's entry is gone once the last structure is
	// removed; it is only used to ask the views about the object.
	const GlObject* fill = flatRenderer->fill.get();
	component.removeLabel(1);
	ASSERT_TRUE(renderer.labelMapRenderer(flat.get()));
	EXPECT_TRUE(shownIn(display.views(GUI::View::View2D), fill));
	component.removeLabel(2);
	EXPECT_FALSE(renderer.labelMapRenderer(flat.get()));
	EXPECT_FALSE(display.view2D(0)->view()->hasObject(fill));
	EXPECT_FALSE(volumeRendered(display, flat.get()));
}

TEST_F(StructuresViewRendererConcurrency, MeshModeTakesLabelMapsOutOfTheVolumeRendering)
{
	auto volume = labels(12, {1, 2});
	StructuresView view({volume.get()});
	StructuresViewRenderer renderer(display);
	renderer.setStructuresView(&view);
	renderer.setUseMeshBasedVisualization(true);
	ASSERT_TRUE(renderer.mesher());
	EXPECT_FALSE(renderer.labelMapRenderer(volume.get())->outline->visible());
	// The switch happens in two steps: the outline is hidden at once, while the label map stays in
	// the volume rendering until its last mesh is ready.
	EXPECT_TRUE(volumeRendered(display, volume.get())) << "while meshes are computed";
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return renderer.areAllMeshesReady(volume.get()); }));
	EXPECT_FALSE(volumeRendered(display, volume.get()));
	for (const Structure* s : view.structures())
	{
		const auto* entry = renderer.structureRenderer(s);
		ASSERT_TRUE(entry && entry->meshObject);
		EXPECT_TRUE(entry->meshObject->visible());
		EXPECT_TRUE(s->mesh());
		EXPECT_EQ(entry->meshObject->color(), s->color());
	}
	renderer.setLineThicknessPx(3.5);
	EXPECT_DOUBLE_EQ(renderer.structureRenderer(view.structures()[0])->meshObject->lineWidth(), 3.5);

	// An edit brings the label map back until the new meshes are ready.
	volume->get()->setDirtyMem();
	// No events are processed between the edit and this check, so the label map has to return
	// within setDirtyMem itself.
	EXPECT_TRUE(volumeRendered(display, volume.get()));
	ASSERT_TRUE(Testing::spinGuiEventsUntil([&] { return renderer.areAllMeshesReady(volume.get()); }));
	EXPECT_FALSE(volumeRendered(display, volume.get()));

	// Fetched while mesh mode is still on, so that the view can be asked about this very object
	// after the mode ends.
	const GlObject* meshObject = renderer.structureRenderer(view.structures()[0])->meshObject.get();
	renderer.setUseMeshBasedVisualization(false);
	EXPECT_FALSE(renderer.mesher());
	EXPECT_FALSE(display.view3D(0)->view()->hasObject(meshObject));
	EXPECT_TRUE(renderer.labelMapRenderer(volume.get())->outline->visible());
	EXPECT_TRUE(volumeRendered(display, volume.get()));
	EXPECT_TRUE(view.structures()[0]->mesh()) << "structures keep their last mesh";
}
