/*
 * Checks that StructuresView keeps one Structure for each configured non-zero label value of its
 * label maps, and that a Structure answers for its label's name, color, visibility and mesh. Most
 * tests change the label component or the view and compare the signals that follow with an
 * expected log, clearing the log between phases. The last two work on voxels instead: one extracts
 * a surface and measures it, the other computes a mask of the voxels that other structures leave
 * free.
 */
#include "sdk/core/Log.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/Structure.h"
#include "structures/StructuresView.h"
#include "tests/interactive/PaintTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvane;
using Seg::Structure;
using Seg::StructuresView;

namespace
{
	LabelDataComponent& structuresViewComponent(SharedImageSet& set)
	{
		return LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(set);
	}

	/// Records the view's three signals as "+v", "~v", "-" in order.
	struct StructuresViewEvents : SignalReceiver
	{
		// The removal handler captures the view by reference, so the view has to outlive this
		// recorder; the tests declare the view first. That handler only compares the pointer it
		// receives and must not read through it, which is why a removal is logged without its
		// label value.
		explicit StructuresViewEvents(StructuresView& view)
		{
			view.structureAdded.connect(this, [this](Structure* s) { log.push_back("+" + std::to_string(s->labelValue())); });
			view.structureChanged.connect(this, [this](Structure* s) { log.push_back("~" + std::to_string(s->labelValue())); });
			view.structureRemoved.connect(this, [this, &view](Structure* s) {
				// The structure is gone by now: the view no longer lists it.
				const auto all = view.structures();
				log.push_back(std::find(all.begin(), all.end(), s) == all.end() ? "-" : "-still-listed");
			});
		}
		std::vector<std::string> log;
	};

	std::vector<int> structuresViewValues(const StructuresView& view)
	{
		std::vector<int> values;
		for (const Structure* s : view.structures())
			values.push_back(s->labelValue());
		return values;
	}
}

TEST(StructuresViewTest, StructuresFollowTheLabelConfiguration)
{
	auto labels = Testing::makeLabels({4, 4, 1}, Eigen::Vector3d::Ones());
	auto& component = structuresViewComponent(*labels);
	for (int v : {0, 5, 2})
		component.setLabelConfig(v, LabelDataComponent::defaultLabelConfig(v));

	StructuresView view;
	StructuresViewEvents events(view);
	view.addLabelMap(labels.get());
	// The values were configured in the order 0, 5, 2: value 0 gets no structure, and the others
	// are announced in ascending order.
	EXPECT_EQ(events.log, (std::vector<std::string>{"+2", "+5"}));

	events.log.clear();
	component.setLabelConfig(7, LabelDataComponent::defaultLabelConfig(7));
	component.setLabelName(7, "Liver");
	// Writing back an equal configuration is silent, so these four calls give three events: added,
	// changed by the new name, removed.
	component.setLabelConfig(7, *component.labelConfig(7));
	component.removeLabel(7);
	EXPECT_EQ(events.log, (std::vector<std::string>{"+7", "~7", "-"}));
	EXPECT_EQ(structuresViewValues(view), (std::vector<int>{2, 5}));

	events.log.clear();
	component.setLabelConfigs({});
	EXPECT_EQ(events.log, (std::vector<std::string>{"-", "-"}));
	// Losing its last structure does not unregister a label map: its entry stays, with both lists
	// empty.
	const auto* info = view.labelMapInfo(labels.get());
	ASSERT_TRUE(info);
	EXPECT_TRUE(info->structures.empty());
	EXPECT_TRUE(info->sortedValues.empty());
}

TEST(StructuresViewTest, AddingAValueThroughTheViewMakesOneStructure)
{
	auto labels = Testing::makeLabels({4, 4, 1}, Eigen::Vector3d::Ones());
	StructuresView view({labels.get()});
	StructuresViewEvents events(view);
	// Value 9 has no configuration yet. The call gives it the default one, and a new configuration
	// alone is already enough to create a structure, so the single "+9" shows that the two paths
	// do not both add one.
	Structure* s = view.addStructure(*labels, 9);
	EXPECT_EQ(events.log, (std::vector<std::string>{"+9"}));
	EXPECT_EQ(structuresViewValues(view), (std::vector<int>{9}));
	EXPECT_EQ(s->name(), LabelDataComponent::defaultLabelConfig(9).name);
}

TEST(StructuresViewTest, VisibilityChangesAreAnnouncedOnce)
{
	auto labels = Testing::makeLabels({4, 4, 1}, Eigen::Vector3d::Ones());
	auto& component = structuresViewComponent(*labels);
	component.setLabelConfig(1, LabelDataComponent::defaultLabelConfig(1));
	StructuresView view({labels.get()});
	Structure& s = *view.structures().front();
	int changes = 0;
	SignalReceiver receiver;
	s.changed.connect(&receiver, [&changes] { ++changes; });

	struct Case
	{
		// The first two flags are the state before the call, target is the argument of setVisible.
		bool v2d, v3d, target;
		int expectedChanges;
		bool after2d, after3d;
	};
	const Case cases[] = {
		{true, true, false, 1, false, false},
		// Only the 2D flag really changes: still one announcement.
		{true, false, false, 1, false, false},
		// Already visible in 3D: nothing happens, the 2D flag stays off.
		{false, true, true, 0, false, true},
		{false, false, true, 1, true, true},
	};
	for (const Case& c : cases)
	{
		component.setVisibility(1, c.v2d, c.v3d);
		// Reset after the flags are set, because setVisibility can announce a change of its own
		// and only setVisible is to be counted.
		changes = 0;
		s.setVisible(c.target);
		EXPECT_EQ(changes, c.expectedChanges) << c.v2d << c.v3d << c.target;
		EXPECT_EQ(s.isVisible2d(), c.after2d);
		EXPECT_EQ(s.isVisible3d(), c.after3d);
	}

	int meshChanges = 0;
	s.meshChanged.connect(&receiver, [&meshChanges] { ++meshChanges; });
	// Unlike visibility, the mesh is not compared with the previous one: setting null twice
	// announces twice.
	s.setMesh(nullptr);
	s.setMesh(nullptr);
	EXPECT_EQ(meshChanges, 2);
}

TEST(StructuresViewTest, RemovedConfigurationAnswersNeutralValues)
{
	auto labels = Testing::makeLabels({4, 4, 1}, Eigen::Vector3d::Ones());
	Log::Capture capture;
	Structure s(*labels, 4);
	EXPECT_TRUE(capture.contains("Trying to create a Structure instance for a label value without LabelConfig", Log::Warning));
	// Whatever the constructor did about the missing configuration, none is left after this, and
	// the structure has to answer without one.
	structuresViewComponent(*labels).removeLabel(4);
	EXPECT_EQ(s.name(), "<Unknown Structure>");
	EXPECT_EQ(s.color(), Eigen::Vector4d::Zero());
	EXPECT_FALSE(s.isVisible());
}

TEST(StructuresViewTest, LabelMapsComeAndGo)
{
	auto labels = Testing::makeLabels({4, 4, 1}, Eigen::Vector3d::Ones());
	auto& component = structuresViewComponent(*labels);
	for (int v : {1, 2, 3})
		component.setLabelConfig(v, LabelDataComponent::defaultLabelConfig(v));
	auto image = Testing::makeSet<std::uint8_t>({4, 4, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 0; }, Data::CT);
	image->setName("ct");

	StructuresView view;
	StructuresViewEvents events(view);
	{
		Log::Capture capture;
		view.addLabelMap(image.get());
		EXPECT_TRUE(capture.contains("Skip adding image ct because its modality is not LABEL", Log::Warning));
		EXPECT_TRUE(view.labelMaps().empty());
	}
	view.addLabelMap(labels.get());
	events.log.clear();
	view.removeLabelMap(labels.get());
	EXPECT_EQ(events.log, (std::vector<std::string>{"-", "-", "-"}));
	EXPECT_TRUE(view.structures().empty());

	view.addLabelMap(labels.get());
	events.log.clear();
	// The view still lists the label map when it is deleted. The reference held in component dies
	// with it and must not be used below.
	labels.reset();
	EXPECT_EQ(events.log.size(), 3u) << "deleting a label map removes its structures";
	EXPECT_TRUE(view.labelMaps().empty());
}

TEST(StructuresViewTest, ExtractedMeshOfABox)
{
	auto labels = Testing::makeLabels({20, 20, 20}, Eigen::Vector3d(0.5, 0.5, 2.0), [](int x, int y, int z) {
		return std::uint8_t(x >= 5 && x < 15 && y >= 5 && y < 15 && z >= 5 && z < 15 ? 3 : 0);
	});
	Structure s(*labels, 3);
	const std::unique_ptr<Mesh> mesh = s.extractMesh();
	ASSERT_TRUE(mesh);
	// Ten voxels of 0.5, 0.5 and 2 mm: the surface at 0.5 spans about that, smoothing shrinks it a little.
	const Eigen::Vector3d extent = mesh->boundingBox().sizes();
	// Each tolerance is slightly more than one voxel of its axis, 0.6 against 0.5 mm and 2.5
	// against 2 mm. A mesh left in voxel units would measure about 10 on each axis and fail all
	// three checks.
	EXPECT_NEAR(extent.x(), 5.0, 0.6);
	EXPECT_NEAR(extent.y(), 5.0, 0.6);
	EXPECT_NEAR(extent.z(), 20.0, 2.5);
	Structure empty(*labels, 8);
	EXPECT_FALSE(empty.extractMesh()) << "no voxel of the value, no surface";
}

using StructuresViewMaskTest = Testing::PaintTest;

TEST_F(StructuresViewMaskTest, MaskOfTheOtherStructures)
{
	// Label map A: value 1 on the left half, 2 on the top-right quarter. Label map B on the same
	// grid shifted by 2 mm in x: value 4 on its first column.
	auto a = Testing::makeLabels({8, 8, 1}, Eigen::Vector3d::Ones(), [](int x, int y, int) {
		return std::uint8_t(x < 4 ? 1 : (y < 4 ? 2 : 0));
	});
	auto b = Testing::makeLabels({8, 8, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return std::uint8_t(x == 0 ? 4 : 0); });
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	// The translation is subtracted on the way into B: the point at x = 2 mm has x = 2 - 2 = 0
	// there, so B's column 0 falls on A's column 2.
	shift(0, 3) = -2.0;
	b->setMatrix(shift);
	for (auto* set : {a.get(), b.get()})
		LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*set).detectLabels(*set);
	StructuresView view({a.get(), b.get()});
	ASSERT_EQ(view.structures().size(), 3u);
	// Structures come in ascending order of value, so the first one of A is value 1, the left
	// half.
	Structure& one = *view.structuresOf(a.get()).front();

	const std::unique_ptr<SharedImage> mask = view.computeOtherLabelsMask(one, StructuresView::All);
	ASSERT_TRUE(mask);
	const MemImage* m = mask->mem();
	ASSERT_TRUE(m);
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 8; ++x)
		{
			// B's column 0 lies at A's column 2 (B's world is shifted by 2 mm).
			const bool covered = (x >= 4 && y < 4) || x == 2;
			// The mask lies on A's grid and is 0 where another structure is. Voxel (5,2) is 0
			// through A's value 2, (2,6) is 0 through B although value 1 covers it too, and (0,0)
			// is 1 because the structure's own voxels do not count.
			EXPECT_EQ(m->value(x, y), covered ? 0.0 : 1.0) << x << "," << y;
		}

	for (Structure* s : view.structures())
		if (s != &one)
			s->setVisible(false);
	const std::unique_ptr<SharedImage> none = view.computeOtherLabelsMask(one, StructuresView::Visible);
	ASSERT_TRUE(none && none->mem());
	// With the others hidden nothing is blocked: the result is still an image, with 1 as both its
	// minimum and its maximum, and not null.
	EXPECT_EQ(none->mem()->range(), Eigen::Vector2d(1.0, 1.0));
}
