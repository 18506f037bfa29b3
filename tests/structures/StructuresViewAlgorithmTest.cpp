/*
 * Checks the algorithm behind the structures panel without the panel itself: which data it
 * accepts, how its list of structures follows a data model, and how structures are created, named,
 * deleted and measured. Some tests bind it to a DataModel, which then owns the label maps, while
 * others pass a list of maps that the test keeps alive. Structures come from the label
 * configurations of a map, so these are set by hand or detected from the voxels before the
 * algorithm is built. The last test looks at how the factories register the algorithm and create
 * its panel.
 */
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/core/Log.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/StructuresViewAlgorithm.h"
#include "structures/StructuresViewAlgorithmController.h"
#include "tests/support/QtTestApplication.h"
#include "tests/interactive/PaintTestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using Seg::Structure;
using Seg::StructuresViewAlgorithm;

namespace
{
	// Takes a const set but returns a component that can be changed, so it also works on the label
	// map pointers handed out by structures.
	LabelDataComponent& structuresAlgorithmComponent(const SharedImageSet& set)
	{
		return LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(set);
	}

	// The model owns the set afterwards; the returned pointer is good until the set is removed.
	SharedImageSet* structuresAlgorithmAdd(DataModel& model, std::unique_ptr<SharedImageSet> set, const std::string& name)
	{
		return static_cast<SharedImageSet*>(model.add(std::move(set), name));
	}

	std::unique_ptr<SharedImageSet> structuresAlgorithmImage()
	{
		return Testing::makeSet<std::uint8_t>({6, 6, 4}, Eigen::Vector3d::Ones(), [](int, int, int) { return 9; }, Data::CT);
	}

	// Sets configurations only and writes no voxel values itself, which is enough for tests that
	// just count structures.
	std::unique_ptr<SharedImageSet> structuresAlgorithmLabels(std::initializer_list<int> values)
	{
		auto labels = Testing::makeLabels({6, 6, 4}, Eigen::Vector3d::Ones());
		for (int v : values)
			structuresAlgorithmComponent(*labels).setLabelConfig(v, LabelDataComponent::defaultLabelConfig(v));
		return labels;
	}
}

TEST(StructuresViewAlgorithmTest, AcceptsOnlyLabelMaps)
{
	auto a = structuresAlgorithmLabels({});
	auto b = structuresAlgorithmLabels({});
	auto image = structuresAlgorithmImage();
	// An empty list is accepted, so the algorithm can start without any label map.
	EXPECT_TRUE(StructuresViewAlgorithm::createCompatible(DataList{}));
	EXPECT_TRUE(StructuresViewAlgorithm::createCompatible(DataList{a.get(), b.get()}));
	// A single image among label maps is enough to refuse the whole list.
	EXPECT_FALSE(StructuresViewAlgorithm::createCompatible(DataList{a.get(), b.get(), image.get()}));
	Algorithm* created = nullptr;
	// Without the second argument the call only answers yes or no. With it an instance is created
	// as well, which the caller has to delete.
	ASSERT_TRUE(StructuresViewAlgorithm::createCompatible(DataList{a.get()}, &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_EQ(static_cast<StructuresViewAlgorithm*>(created)->view().labelMaps().size(), 1u);
}

TEST(StructuresViewAlgorithmTest, FollowsTheDataModel)
{
	DataModel model;
	SharedImageSet* a = structuresAlgorithmAdd(model, structuresAlgorithmLabels({1, 2}), "A");
	structuresAlgorithmAdd(model, structuresAlgorithmLabels({3}), "B");
	structuresAlgorithmAdd(model, structuresAlgorithmImage(), "C");
	StructuresViewAlgorithm algorithm(model);
	// Two labels from A and one from B; the image C adds none. D then brings 2 more for 5, and
	// removing A takes 2 away for 3.
	EXPECT_EQ(algorithm.view().structures().size(), 3u);
	structuresAlgorithmAdd(model, structuresAlgorithmLabels({4, 5}), "D");
	EXPECT_EQ(algorithm.view().structures().size(), 5u);
	model.remove(a);
	EXPECT_EQ(algorithm.view().structures().size(), 3u);
	// Unbinding empties the view although B and D are still in the model.
	algorithm.setDataModel(nullptr);
	EXPECT_TRUE(algorithm.view().structures().empty());
}

TEST(StructuresViewAlgorithmTest, CreatesStructuresOnReferenceImages)
{
	DataModel model;
	SharedImageSet* image = structuresAlgorithmAdd(model, structuresAlgorithmImage(), "image");
	StructuresViewAlgorithm algorithm(model);
	// With true, a label map that already refers to the image is reused. The first call finds none
	// and creates one; the second takes the next free value, 2, in the same map.
	Structure* first = algorithm.createStructure(*image, true);
	Structure* second = algorithm.createStructure(*image, true);
	ASSERT_TRUE(first && second);
	EXPECT_EQ(first->labelMap(), second->labelMap());
	EXPECT_EQ(first->labelValue(), 1);
	EXPECT_EQ(second->labelValue(), 2);
	EXPECT_EQ(algorithm.referenceImageOf(*first), image);
	// The image and one shared label map.
	EXPECT_EQ(model.size(), 2);

	// With false a new map is made even though the first still has room, so numbering starts at 1
	// again.
	Structure* separate = algorithm.createStructure(*image, false);
	ASSERT_TRUE(separate);
	EXPECT_NE(separate->labelMap(), first->labelMap());
	EXPECT_EQ(separate->labelValue(), 1);

	// A full label map is not reused.
	auto& component = structuresAlgorithmComponent(*separate->labelMap());
	// Uses up all values a byte can hold besides the background 0.
	for (int v = 1; v <= 255; ++v)
		component.setLabelConfig(v, LabelDataComponent::defaultLabelConfig(v));
	StructuresViewAlgorithm other(model);
	// Leaves the full map as the only candidate for the image. Otherwise the first map, with just
	// two values used, could be picked and the test would prove nothing.
	other.referenceImages().clear();
	other.addReferenceImage(separate->labelMap(), image);
	Structure* fresh = other.createStructure(*image, true);
	ASSERT_TRUE(fresh);
	EXPECT_NE(fresh->labelMap(), separate->labelMap());

	// Has no data model to add a label map to, so creation returns null and logs an error.
	StructuresViewAlgorithm unbound;
	Log::Capture capture;
	EXPECT_FALSE(unbound.createStructure(*image, true));
	EXPECT_TRUE(capture.contains("Can not create a new Structure if no DataModel is set.", Log::Error));
}

TEST(StructuresViewAlgorithmTest, DeletingStructures)
{
	DataModel model;
	SharedImageSet* labels = structuresAlgorithmAdd(model, Testing::makeLabels({4, 4, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) {
		return std::uint8_t(x < 2 ? 1 : 2);
	}), "labels");
	// Builds the configurations from the voxel values, here 1 in the left half and 2 in the right.
	// They are needed for the algorithm to list two structures.
	structuresAlgorithmComponent(*labels).detectLabels(*labels);
	StructuresViewAlgorithm algorithm(model);
	ASSERT_EQ(algorithm.view().structures().size(), 2u);
	algorithm.deleteStructure(algorithm.view().structures().front());
	ASSERT_EQ(algorithm.view().structures().size(), 1u);
	// Pixel (0, 0) belonged to the deleted label 1 and falls back to background, while (3, 0)
	// keeps its 2.
	EXPECT_EQ(labels->mem()->value(0, 0), 0.0);
	EXPECT_EQ(labels->mem()->value(3, 0), 2.0);
	// front() is fetched again because the first structure is gone. This removes the last one, and
	// with it the map from the model that owns it, so labels must not be read below.
	algorithm.deleteStructure(algorithm.view().structures().front());
	EXPECT_EQ(model.size(), 0) << "the emptied label map leaves the model";
	EXPECT_TRUE(algorithm.view().labelMaps().empty());
}

TEST(StructuresViewAlgorithmTest, UniqueNames)
{
	auto labels = structuresAlgorithmLabels({1, 2});
	StructuresViewAlgorithm algorithm({labels.get()});
	// The plain name is used while it is free. Once "Structure" and "Structure1" are taken, the
	// number goes up to the next free one, 2.
	EXPECT_EQ(algorithm.generateUniqueName(), "Structure");
	algorithm.view().structures()[0]->setName("Structure");
	algorithm.view().structures()[1]->setName("Structure1");
	EXPECT_EQ(algorithm.generateUniqueName(), "Structure2");
}

TEST(StructuresViewAlgorithmTest, StatisticsOfKnownShapes)
{
	// A 2D rectangle of 9 × 5 pixels with spacing 0.5 × 0.25 and a slice thickness of 2.
	auto rectangle = Testing::makeLabels({20, 20, 1}, Eigen::Vector3d(0.5, 0.25, 2.0), [](int x, int y, int) {
		// x runs from 4 to 12 and y from 7 to 11, so 9 * 5 = 45 pixels are set.
		return std::uint8_t(x >= 4 && x < 13 && y >= 7 && y < 12 ? 6 : 0);
	});
	structuresAlgorithmComponent(*rectangle).detectLabels(*rectangle);
	// Two separate 4 × 4 × 4 cubes with spacing 1 × 1 × 2.
	auto cubes = Testing::makeLabels({16, 8, 8}, Eigen::Vector3d(1.0, 1.0, 2.0), [](int x, int y, int z) {
		// Each cube has 64 voxels. The gap from x = 5 to 8 keeps them apart, so they count as two
		// components.
		const bool inY = y >= 2 && y < 6, inZ = z >= 2 && z < 6;
		return std::uint8_t(inY && inZ && ((x >= 1 && x < 5) || (x >= 9 && x < 13)) ? 1 : 0);
	});
	structuresAlgorithmComponent(*cubes).detectLabels(*cubes);
	StructuresViewAlgorithm algorithm({rectangle.get(), cubes.get()});
	// Follows the order of the list given to the algorithm: the rectangle is first, the cubes
	// second.
	const auto structures = algorithm.view().structures();
	ASSERT_EQ(structures.size(), 2u);

	const auto flat = algorithm.computeStatistics(*structures[0]);
	EXPECT_EQ(flat.voxelCount, 45);
	EXPECT_FALSE(flat.is3D);
	EXPECT_EQ(flat.numConnectedComponents, 0);
	// For a single slice the volume field holds an area, and the thickness of 2 does not enter.
	// Components and bounding box stay at zero.
	EXPECT_DOUBLE_EQ(flat.volume, 5.625) << "an area in mm²: 9 · 5 · 0.5 · 0.25";
	EXPECT_EQ(flat.boundingBoxExtent, Eigen::Vector3d::Zero());

	const auto solid = algorithm.computeStatistics(*structures[1]);
	EXPECT_EQ(solid.voxelCount, 128);
	EXPECT_TRUE(solid.is3D);
	// 128 voxels of 1 * 1 * 2 mm each.
	EXPECT_DOUBLE_EQ(solid.volume, 256.0);
	EXPECT_EQ(solid.numConnectedComponents, 2);
	// From the first cube's left face to the second's right face: 12 voxels in x, 4 in y, 4 × 2 mm in z.
	EXPECT_NEAR(solid.boundingBoxExtent.x(), 12.0, 1.0);
	// The tolerances of the extents equal the voxel spacing on each axis, so the box may differ by
	// one voxel.
	EXPECT_NEAR(solid.boundingBoxExtent.y(), 4.0, 1.0);
	EXPECT_NEAR(solid.boundingBoxExtent.z(), 8.0, 2.0);
	// The middle of 1 and 13 is 7, and the middle of 16 voxels is 8, which gives -1.
	EXPECT_NEAR(solid.boundingBoxCenter.x(), -1.0, 0.3) << "centred image coordinates: x 1..13 of 16";

	// No reference image was ever assigned, so the lookup gives null.
	EXPECT_EQ(algorithm.referenceImageOf(*structures[0]), nullptr);
}

TEST(StructuresViewAlgorithmTest, RegisteredWithItsPanel)
{
	// The panel created below is a widget, and Qt needs an application object before the first
	// widget.
	TestSupport::qtApplication();
	SegAlgorithmFactory factory;
	const auto* structures = factory.algorithmDescriptor("Seg.StructuresView");
	const auto* interpolation = factory.algorithmDescriptor("Seg.LabelMapInterpolation");
	const auto* crf = factory.algorithmDescriptor("Seg.ConvolutionalCRF");
	ASSERT_TRUE(structures && interpolation && crf);
	EXPECT_EQ(structures->menuPath, "Segmentation;Structures View");
	// Compares the addresses of the descriptors, which tells their order because they are entries
	// of one table.
	EXPECT_TRUE(interpolation < structures && structures < crf) << "table order";
	auto labels = structuresAlgorithmLabels({1});
	std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm("Seg.StructuresView", {labels.get()});
	ASSERT_TRUE(dynamic_cast<StructuresViewAlgorithm*>(algorithm.get()));

	SegAlgorithmControllerFactory panels;
	// Declared after the algorithm it was created for, so it is destroyed first.
	std::unique_ptr<AlgorithmController> panel(panels.create(algorithm.get()));
	EXPECT_TRUE(dynamic_cast<Seg::StructuresViewAlgorithmController*>(panel.get()));
}
