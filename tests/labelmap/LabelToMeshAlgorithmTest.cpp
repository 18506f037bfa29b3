#include "labelmap/LabelToMeshAlgorithm.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/Mask.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/LowerXMask.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <numbers>

using namespace Quorvane;
using TestSupport::LowerXMask;

namespace
{
	std::unique_ptr<SharedImageSet> labelVolume(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
	{
		auto image = std::make_shared<TypedImage<uint8_t>>(dims);
		image->fill(0);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
		set->get()->setSpacing(spacing, true);
		set->setModality(Data::LABEL);
		set->setName("labels");
		return set;
	}

	TypedImage<uint8_t>& pixels(SharedImageSet& set) { return static_cast<TypedImage<uint8_t>&>(*set.mem()); }

	// Records the tasks opened on it.
	class TaskRecorder : public Progress
	{
	public:
		void onTaskAdded(Task* task) override { opened.emplace_back(task->text(), task->steps()); }
		std::vector<std::pair<std::string, int>> opened;
	};

	std::vector<Mesh*> meshes(const OwningDataList& list)
	{
		std::vector<Mesh*> result;
		for (int i = 0; i < list.size(); ++i)
			result.push_back(dynamic_cast<Mesh*>(list.get(i)));
		return result;
	}
}

TEST(LabelToMeshAlgorithm, SphereInWorldCoordinatesIsClosedWithItsVolume)
{
	// A 21 mm sphere (label 4) on an anisotropic, rotated and translated grid, beside a block (label 9).
	const double radius = 21.0;
	auto set = labelVolume({56, 52, 40}, {0.8, 0.9, 1.2});
	Eigen::Affine3d toWorld = Eigen::Translation3d(-60.0, 15.0, 480.0) * Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ());
	set->setMatrix(toWorld.inverse().matrix());
	SharedImage& frame = *set->get();
	const Eigen::Vector3d centre = frame.pixelToWorld({26.0, 25.5, 19.0});
	for (int z = 0; z < 40; ++z)
		for (int y = 0; y < 52; ++y)
			for (int x = 0; x < 56; ++x)
				if ((frame.pixelToWorld(Eigen::Vector3d(x, y, z)) - centre).norm() <= radius)
					pixels(*set).at(x, y, z) = 4;
	for (int z = 2; z < 6; ++z)
		for (int y = 2; y < 6; ++y)
			for (int x = 2; x < 6; ++x)
				pixels(*set).at(x, y, z) = 9;
	LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*set).setLabelName(9, "Block");

	LabelToMeshAlgorithm algorithm(set.get());
	EXPECT_TRUE(algorithm.p_labelMapMode.value);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto output = algorithm.takeOutput();
	auto list = meshes(output);
	ASSERT_EQ(list.size(), 2u);
	ASSERT_TRUE(list[0] && list[1]);
	EXPECT_EQ(list[0]->name(), "Mesh 4");
	EXPECT_EQ(list[1]->name(), "Block");

	const Mesh& sphere = *list[0];
	EXPECT_TRUE(sphere.isClosed());
	EXPECT_TRUE(sphere.hasNormals());
	const double expected = 4.0 / 3.0 * std::numbers::pi * std::pow(radius, 3);
	EXPECT_NEAR(sphere.volume(), expected, 0.01 * expected);
	for (const Eigen::Vector3f& v : sphere.vertices())
		ASSERT_NEAR((v.cast<double>() - centre).norm(), radius, 0.5 * 1.2);
	// The block: 4³ voxels of 0.8·0.9·1.2 mm³ less the cut edges and corners.
	EXPECT_TRUE(list[1]->isClosed());
	EXPECT_NEAR(list[1]->volume(), 64 * 0.864, 0.2 * 64 * 0.864);
}

TEST(LabelToMeshAlgorithm, TargetLabelsAndEmptyMapsKeepTheirSlots)
{
	auto set = labelVolume({8, 8, 8});
	EXPECT_EQ([&] { LabelToMeshAlgorithm a(set.get()); a.compute(); return a.status() * 10 + a.takeOutput().size(); }(), 0);

	pixels(*set).at(2, 2, 2) = 3;
	pixels(*set).at(5, 5, 5) = 7;
	LabelToMeshAlgorithm algorithm(set.get());
	algorithm.p_targetLabels.setValue({7, 7, 200});
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	auto output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 1); // the slot of label 3 stays empty
	EXPECT_EQ(output.get(0)->name(), "Mesh 7");
}

TEST(LabelToMeshAlgorithm, BorderLabelsAreClosedByPaddingAndTheMaskIsPaddedAlike)
{
	auto set = labelVolume({6, 6, 6});
	for (int z = 0; z < 6; ++z)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 6; ++x)
				pixels(*set).at(x, y, z) = 1;
	auto maskSet = labelVolume({6, 6, 6});
	for (int z = 0; z < 6; ++z)
		for (int y = 0; y < 6; ++y)
			for (int x = 0; x < 6; ++x)
				pixels(*maskSet).at(x, y, z) = x < 3 ? 1 : 0;

	for (bool close : {true, false})
	{
		LabelToMeshAlgorithm algorithm(set.get(), maskSet.get());
		algorithm.p_closeHoles.setValue(close);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);
		auto output = algorithm.takeOutput();
		ASSERT_EQ(output.size(), 1);
		const Mesh& mesh = *dynamic_cast<Mesh*>(output.get(0));
		EXPECT_EQ(mesh.isClosed(), close);
		if (close)
		{
			// The masked half: 3 × 3 × 6 voxels, rounded off at its edges.
			EXPECT_GT(mesh.volume(), 0.8 * 54);
			EXPECT_LT(mesh.volume(), 54.0);
			// The image centre is the origin; the mask ends half-way between voxels 2 and 3, at 0.
			EXPECT_NEAR(mesh.boundingBox().max().x(), 0.0, 1e-3);
		}
	}
}

TEST(LabelToMeshAlgorithm, FlatLabelMapBecomesAClosedSlab)
{
	auto set = labelVolume({10, 10, 1}, {1.0, 1.0, 2.0});
	set->setKind(Data::VOLUME);
	for (int y = 3; y < 7; ++y)
		for (int x = 3; x < 7; ++x)
			pixels(*set).at(x, y, 0) = 2;
	LabelToMeshAlgorithm algorithm(set.get());
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 1);
	const Mesh& slab = *dynamic_cast<Mesh*>(output.get(0));
	EXPECT_TRUE(slab.isClosed());
	EXPECT_NEAR(slab.boundingBox().min().z(), -1.0, 1e-4);
	EXPECT_NEAR(slab.boundingBox().max().z(), 1.0, 1e-4);
}

TEST(LabelToMeshAlgorithm, IsoModeUsesStoredValuesAndSmoothing)
{
	// True value = 10 − distance, stored with shift 100 and scale 2.
	auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(30, 30, 30));
	for (int z = 0; z < 30; ++z)
		for (int y = 0; y < 30; ++y)
			for (int x = 0; x < 30; ++x)
				image->at(x, y, z) = float((10.0 - (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(14.5)).norm() + 100.0) * 2.0);
	image->setShift(100.0);
	image->setScale(2.0);
	SharedImageSet set{std::shared_ptr<MemImage>(image)};
	set.setName("ct");
	for (int smoothing : {0, 1})
	{
		LabelToMeshAlgorithm algorithm(&set);
		EXPECT_FALSE(algorithm.p_labelMapMode.value);
		algorithm.p_isoValue.setValue(0.0);
		algorithm.p_smoothing.setValue(smoothing);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);
		auto output = algorithm.takeOutput();
		ASSERT_EQ(output.size(), 1);
		const Mesh& mesh = *dynamic_cast<Mesh*>(output.get(0));
		EXPECT_EQ(mesh.name(), "ct Mesh");
		EXPECT_TRUE(mesh.isClosed());
		const double expected = 4.0 / 3.0 * std::numbers::pi * 1000.0;
		EXPECT_NEAR(mesh.volume(), expected, (smoothing ? 0.05 : 0.01) * expected);
	}
}

TEST(LabelToMeshAlgorithm, BadInputsSetTheirStatus)
{
	auto set = labelVolume({6, 6, 6});
	pixels(*set).at(2, 2, 2) = 1;
	auto thinMask = labelVolume({6, 6, 5});
	LabelToMeshAlgorithm wrongMask(set.get(), thinMask.get());
	wrongMask.compute();
	EXPECT_EQ(wrongMask.status(), 2);
	EXPECT_EQ(wrongMask.takeOutput().size(), 0);

	LabelToMeshAlgorithm none(nullptr);
	none.compute();
	EXPECT_EQ(none.status(), 3);

	// Label-map mode forced on an intensity image.
	SharedImageSet intensity{std::shared_ptr<MemImage>(std::make_shared<TypedImage<float>>(Eigen::Vector3i(4, 4, 4)))};
	LabelToMeshAlgorithm forced(&intensity);
	forced.p_labelMapMode.setValue(true);
	forced.compute();
	EXPECT_EQ(forced.status(), 1);

	Properties labelKeys;
	LabelToMeshAlgorithm(set.get()).configuration(&labelKeys);
	EXPECT_TRUE(labelKeys.contains("Target Labels"));
	EXPECT_FALSE(labelKeys.contains("Iso-Value"));
	Properties isoKeys;
	LabelToMeshAlgorithm(&intensity).configuration(&isoKeys);
	EXPECT_FALSE(isoKeys.contains("Label Map Mode"));
	EXPECT_FALSE(isoKeys.contains("Target Labels"));
	EXPECT_TRUE(isoKeys.contains("Iso-Value"));
}

TEST(LabelToMeshAlgorithm, LabelMeshesAreTheSurfacesOfTheWholeImage)
{
	// Each label is meshed from its box alone; the result must be the surface that the whole
	// image holding 1 on the label gives. Label 3 touches the x = 0 face and label 5 lies inside,
	// on a rotated grid; with and without hole closing, smoothing, a mask and the inside below
	// the iso value.
	auto set = labelVolume({26, 21, 19}, {0.8, 1.1, 1.4});
	Eigen::Affine3d toWorld = Eigen::Translation3d(12.0, -40.0, 95.0) * Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 1, 0).normalized());
	set->setMatrix(toWorld.inverse().matrix());
	for (int z = 0; z < 19; ++z)
		for (int y = 0; y < 21; ++y)
			for (int x = 0; x < 26; ++x)
			{
				if (x < 7 && (y - 8) * (y - 8) + (z - 9) * (z - 9) < 20)
					pixels(*set).at(x, y, z) = 3;
				if ((Eigen::Vector3d(x, y, z) - Eigen::Vector3d(16, 12, 9)).norm() < 4.5)
					pixels(*set).at(x, y, z) = 5;
			}
	auto maskSet = labelVolume({26, 21, 19});
	for (int z = 0; z < 19; ++z)
		for (int y = 0; y < 21; ++y)
			for (int x = 0; x < 26; ++x)
				pixels(*maskSet).at(x, y, z) = y < 11 ? 0 : 1;

	struct Case
	{
		bool close;
		int smoothing;
		bool masked;
		bool above;
	};
	for (const Case& c : {Case{true, 0, false, true}, Case{false, 0, false, true}, Case{true, 2, false, true},
						  Case{false, 1, true, true}, Case{true, 0, true, true}, Case{true, 0, false, false}})
	{
		const std::string what = "close " + std::to_string(c.close) + " smoothing " + std::to_string(c.smoothing) +
								 " mask " + std::to_string(c.masked) + " above " + std::to_string(c.above);
		LabelToMeshAlgorithm algorithm(set.get(), c.masked ? maskSet.get() : nullptr);
		algorithm.p_closeHoles.setValue(c.close);
		algorithm.p_smoothing.setValue(c.smoothing);
		algorithm.p_thresholdAbove.setValue(c.above);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0) << what;
		auto output = algorithm.takeOutput();
		ASSERT_EQ(output.size(), 2) << what;
		const TypedImage<uint8_t>* mask = c.masked ? &pixels(*maskSet) : nullptr;
		for (int slot = 0; slot < 2; ++slot)
		{
			const int label = slot == 0 ? 3 : 5;
			TypedImage<uint8_t> binary(pixels(*set).dimensions());
			binary.setSpacing(pixels(*set).spacing(), true);
			for (size_t i = 0; i < binary.elementCount(); ++i)
				binary.pointer()[i] = pixels(*set).pointer()[i] == label ? 1 : 0;
			const auto whole = algorithm.extractMesh(&binary, 0.5f, mask);
			const Mesh* mesh = dynamic_cast<Mesh*>(output.get(slot));
			ASSERT_TRUE(whole && mesh) << what;
			EXPECT_GT(whole->numberOfFaces(), 50) << what;
			ASSERT_EQ(mesh->faces(), whole->faces()) << what << " label " << label;
			ASSERT_EQ(mesh->numberOfVertices(), whole->numberOfVertices()) << what;
			for (int i = 0; i < mesh->numberOfVertices(); ++i)
				ASSERT_LT((mesh->vertex(i) - whole->vertex(i)).norm(), 1e-4f) << what << " label " << label;
		}
	}
}

TEST(LabelToMeshAlgorithm, InputFrameMaskLimitsTheSurfaceWithoutAMaskSet)
{
	// The same block and half mask as with a mask set, the mask now held by the label map's frame.
	auto set = labelVolume({6, 6, 6});
	for (int z = 0; z < 6; ++z)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 6; ++x)
				pixels(*set).at(x, y, z) = 1;
	set->get()->setMask(std::make_shared<LowerXMask>(Eigen::Vector3i(6, 6, 6), 3));
	LabelToMeshAlgorithm algorithm(set.get());
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 1);
	const Mesh& mesh = *dynamic_cast<Mesh*>(output.get(0));
	EXPECT_TRUE(mesh.isClosed());
	EXPECT_GT(mesh.volume(), 0.8 * 54);
	EXPECT_LT(mesh.volume(), 54.0);
	EXPECT_NEAR(mesh.boundingBox().max().x(), 0.0, 1e-3);

	// A frame mask of another grid is refused as a bad mask.
	set->get()->setMask(std::make_shared<LowerXMask>(Eigen::Vector3i(6, 6, 5), 3));
	Log::Capture log(Log::Error);
	LabelToMeshAlgorithm misfit(set.get());
	misfit.compute();
	EXPECT_EQ(misfit.status(), 2);
	EXPECT_EQ(misfit.takeOutput().size(), 0);
	EXPECT_TRUE(log.contains("does not fit", Log::Error));
}

TEST(LabelToMeshAlgorithm, BothModesOpenTheirProgressTask)
{
	auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(8, 8, 8));
	for (int z = 0; z < 8; ++z)
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 8; ++x)
				image->at(x, y, z) = float(3.0 - (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(3.5)).norm());
	SharedImageSet intensity{std::shared_ptr<MemImage>(image)};
	auto labels = labelVolume({8, 8, 8});
	pixels(*labels).at(3, 3, 3) = 1;
	for (const SharedImageSet* input : {static_cast<const SharedImageSet*>(&intensity), static_cast<const SharedImageSet*>(labels.get())})
	{
		TaskRecorder progress;
		LabelToMeshAlgorithm algorithm(input);
		algorithm.setProgress(&progress);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 0);
		ASSERT_EQ(progress.opened.size(), 1u) << "label map mode " << algorithm.p_labelMapMode.value;
		EXPECT_EQ(progress.opened[0], std::make_pair(std::string("Computing..."), 100));
	}
}

TEST(LabelToMeshAlgorithm, SurfaceWithoutTrianglesIsAFailure)
{
	// One slice without hole closing: marching cubes has no cube to cut.
	auto flat = labelVolume({10, 10, 1});
	flat->setKind(Data::VOLUME);
	for (int y = 3; y < 7; ++y)
		for (int x = 3; x < 7; ++x)
			pixels(*flat).at(x, y, 0) = 2;
	Log::Capture log(Log::Error);
	LabelToMeshAlgorithm labelMode(flat.get());
	labelMode.p_closeHoles.setValue(false);
	labelMode.compute();
	EXPECT_EQ(labelMode.status(), 1);
	EXPECT_EQ(labelMode.takeOutput().size(), 0);
	EXPECT_TRUE(log.contains("Could not extract mesh for label 2.", Log::Error));

	// Iso mode with nothing above the iso value.
	SharedImageSet constant{std::shared_ptr<MemImage>(std::make_shared<TypedImage<float>>(Eigen::Vector3i(5, 5, 5)))};
	static_cast<TypedImage<float>&>(*constant.mem()).fill(1.0f);
	LabelToMeshAlgorithm isoMode(&constant);
	isoMode.p_isoValue.setValue(7.0);
	isoMode.compute();
	EXPECT_EQ(isoMode.status(), 1);
	EXPECT_EQ(isoMode.takeOutput().size(), 0);
	EXPECT_TRUE(log.contains("Could not extract mesh.", Log::Error));
}

TEST(LabelToMeshAlgorithm, LabelsAtAndNearTheBorderAreClosedWithTheirVolumeAtEverySmoothing)
{
	// Known volumes (voxel units): marching cubes at 0.5 on the map padded with zeros and then
	// smoothed with the box of 2s + 1 (scikit-image on scipy's uniform filter). On such a map the
	// surface does not depend on where the label lies: every 6 × 6 × 6 cube gives the volume of
	// a cube far inside, scaled by the voxel volume.
	const double cubeVolume[4] = {207.6667, 162.9583, 93.2984, 20.9407};
	// A label covering the whole 10 × 8 × 6 image.
	const double wholeVolume[4] = {468.6667, 405.2083, 297.9857, 169.0477};
	struct Cube
	{
		Eigen::Vector3i lo;
		uint8_t label;
	};
	struct Case
	{
		std::string name;
		Eigen::Vector3i dims, size;
		std::vector<Cube> cubes;
		double voxelVolume;
	};
	std::vector<Case> cases;
	for (int gap = 0; gap <= 3; ++gap)
	{
		// One cube at each face, `gap` voxels from it and centred along the other axes: labels 1 … 6
		// for the faces x = 0, x = w − 1, y = 0, … Their smoothed surroundings stay apart.
		const Eigen::Vector3i dims(40, 42, 44);
		std::vector<Cube> cubes;
		for (int axis = 0; axis < 3; ++axis)
			for (bool high : {false, true})
			{
				Eigen::Vector3i lo = (dims - Eigen::Vector3i::Constant(6)) / 2;
				lo[axis] = high ? dims[axis] - 6 - gap : gap;
				cubes.push_back({lo, uint8_t(cubes.size() + 1)});
			}
		cases.push_back({"cubes " + std::to_string(gap) + " voxels from each face", dims, {6, 6, 6}, cubes, 0.0});
	}
	cases.push_back({"whole image", {10, 8, 6}, {10, 8, 6}, {{{0, 0, 0}, 1}}, 0.0});
	for (const Eigen::Vector3d& spacing : {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0.3, 1.7, 4)})
		for (const Case& test : cases)
			for (int smoothing = 0; smoothing <= 3; ++smoothing)
				for (bool labelMapMode : {true, false})
				{
					SCOPED_TRACE(test.name + ", smoothing " + std::to_string(smoothing) + ", spacing " + std::to_string(spacing.x()) +
								 " x " + std::to_string(spacing.y()) + " x " + std::to_string(spacing.z()) +
								 (labelMapMode ? ", label map" : ", iso value 0.5 on 0 and 1"));
					auto set = labelVolume(test.dims, spacing);
					if (!labelMapMode)
						set->setModality(Data::NONE);
					for (const Cube& cube : test.cubes)
						for (int z = 0; z < test.size.z(); ++z)
							for (int y = 0; y < test.size.y(); ++y)
								for (int x = 0; x < test.size.x(); ++x)
									pixels(*set).at(cube.lo.x() + x, cube.lo.y() + y, cube.lo.z() + z) = labelMapMode ? cube.label : 1;
					LabelToMeshAlgorithm algorithm(set.get());
					ASSERT_EQ(algorithm.p_labelMapMode.value, labelMapMode);
					algorithm.p_isoValue.setValue(0.5);
					algorithm.p_smoothing.setValue(smoothing);
					algorithm.compute();
					ASSERT_EQ(algorithm.status(), 0);
					auto output = algorithm.takeOutput();
					ASSERT_EQ(size_t(output.size()), labelMapMode ? test.cubes.size() : 1u);
					const double one = (test.size == test.dims ? wholeVolume : cubeVolume)[smoothing] * spacing.prod();
					const Eigen::Vector3d gridCentre = 0.5 * (test.dims - Eigen::Vector3i::Ones()).cast<double>();
					for (int i = 0; i < output.size(); ++i)
					{
						const Mesh& mesh = *dynamic_cast<Mesh*>(output.get(i));
						const double expected = labelMapMode ? one : one * double(test.cubes.size());
						EXPECT_TRUE(mesh.isClosed()) << "mesh " << i;
						EXPECT_NEAR(mesh.volume(), expected, 1e-3 * expected) << "mesh " << i;
						// The box filter is symmetric: each surface stays centred on its label (the
						// cubes of one image together on the image's centre).
						const Eigen::Vector3d centre =
							labelMapMode ? Eigen::Vector3d((test.cubes[size_t(i)].lo.cast<double>() +
															0.5 * (test.size - Eigen::Vector3i::Ones()).cast<double>() - gridCentre)
															   .cwiseProduct(spacing))
										 : Eigen::Vector3d::Zero();
						EXPECT_LT((mesh.boundingBox().center() - centre).norm(), 1e-3 * spacing.maxCoeff()) << "mesh " << i;
					}
				}
}

TEST(LabelToMeshAlgorithm, IsoModePadsOutsideTheSurfaceInTrueValuesWhateverTheStorage)
{
	// A 6-voxel-wide cuboid of value `body` on `background`, inside the image or touching the
	// faces x = 0 and z = 0. Known volumes (mm³): scikit-image's marching cubes at the iso value
	// on the true values padded with the background (the lowest value when thresholding above,
	// the highest when below) and, with smoothing s, box-filtered over 2s + 1 (scipy's uniform
	// filter): [shape][smoothing], shape 0 inside, 1 touching.
	struct Values
	{
		const char* name;
		double background, body, iso;
		bool above;
		double volume[2][2];
	};
	const Values values[] = {
		{"above, iso below 0", -1000, 40, -500, true, {{139.311657, 103.898245}, {247.083107, 204.413231}}},
		{"above, iso at 0", -100, 300, 0, true, {{172.687500, 208.650065}, {296.062500, 359.118815}}},
		{"above, iso above 0", 0, 200, 150, true, {{104.145833, 39.937500}, {194.520833, 97.312500}}},
		{"below, iso below 0", 40, -1000, -500, false, {{134.042387, 92.648230}, {239.275374, 186.413201}}},
		{"below, iso at 0", 60, -300, 0, false, {{185.493818, 271.830729}, {314.660489, 445.830729}}},
		{"below, iso above 0", 250, 0, 100, false, {{123.245328, 70.713332}, {223.205328, 150.693326}}},
	};
	// Stored = scale · (true + shift): every true value above is stored exactly.
	struct Storage
	{
		const char* name;
		PixelType type;
		double shift, scale;
	};
	const Storage storages[] = {
		{"float", PixelType::Float, 0.0, 1.0},
		{"int16", PixelType::Short, 0.0, 1.0},
		{"uint16 shifted by 1000", PixelType::UShort, 1000.0, 1.0},
		{"int16 shifted by -1024", PixelType::Short, -1024.0, 1.0},
		{"uint8 shifted by 1000 and scaled by 0.1", PixelType::UByte, 1000.0, 0.1},
		{"int32 shifted by 3 and scaled by 2", PixelType::Int, 3.0, 2.0},
	};
	const Eigen::Vector3i dims(14, 12, 10);
	const Eigen::Vector3d spacing(0.8, 1.0, 1.25);
	const Eigen::AlignedBox3i shapes[2] = {Eigen::AlignedBox3i(Eigen::Vector3i(4, 3, 3), Eigen::Vector3i(9, 8, 6)),
										   Eigen::AlignedBox3i(Eigen::Vector3i(0, 3, 0), Eigen::Vector3i(6, 8, 5))};
	for (const Values& v : values)
		for (const Storage& storage : storages)
			for (int shape = 0; shape < 2; ++shape)
				for (int smoothing = 0; smoothing <= 1; ++smoothing)
				{
					SCOPED_TRACE(std::string(v.name) + ", " + storage.name + (shape ? ", touching the border" : ", inside") +
								 ", smoothing " + std::to_string(smoothing));
					ImageDescriptor descriptor(storage.type, dims.x(), dims.y(), dims.z(), 1);
					std::shared_ptr<MemImage> image = MemImage::create(descriptor);
					ASSERT_TRUE(image);
					image->setShift(storage.shift);
					image->setScale(storage.scale);
					for (int z = 0; z < dims.z(); ++z)
						for (int y = 0; y < dims.y(); ++y)
							for (int x = 0; x < dims.x(); ++x)
							{
								const double value = shapes[shape].contains(Eigen::Vector3i(x, y, z)) ? v.body : v.background;
								image->setValueAt(image->index(x, y, z), std::round(storage.scale * (value + storage.shift)));
							}
					SharedImageSet set{image};
					set.get()->setSpacing(spacing, true);
					LabelToMeshAlgorithm algorithm(&set);
					algorithm.p_isoValue.setValue(v.iso);
					algorithm.p_thresholdAbove.setValue(v.above);
					algorithm.p_smoothing.setValue(smoothing);
					algorithm.compute();
					ASSERT_EQ(algorithm.status(), 0);
					auto output = algorithm.takeOutput();
					ASSERT_EQ(output.size(), 1);
					const Mesh& mesh = *dynamic_cast<Mesh*>(output.get(0));
					EXPECT_TRUE(mesh.isClosed());
					// Within what the two marching cubes' triangulations of one smoothed corner differ.
					const double expected = v.volume[shape][smoothing];
					EXPECT_NEAR(std::abs(mesh.volume()), expected, 2e-3 * expected);
					// The surface reaches at most 1 + s voxels beyond the image's outer voxel centres.
					const Eigen::Vector3d reach =
						(0.5 * (dims - Eigen::Vector3i::Ones()).cast<double>() + Eigen::Vector3d::Constant(1 + smoothing)).cwiseProduct(spacing);
					EXPECT_TRUE(Eigen::AlignedBox3d(-reach, reach).contains(mesh.boundingBox()));
				}
}

TEST(LabelToMeshAlgorithm, OneNonFiniteVoxelDoesNotSpoilASmoothedMesh)
{
	// A ball of 1 on 0 (or of 0 on 1, thresholding below) away from the border, one NaN or
	// infinite voxel at a corner, on an edge, on a face or inside the ball: the smoothed surface is
	// the clean one. Known volumes (mm³): scikit-image's marching cubes at 0.5 on the clean ball
	// box-filtered over 2s + 1 (scipy's uniform filter), for s = 1 and 2.
	const double volumes[2] = {364.890566, 262.350245};
	const Eigen::Vector3i dims(17, 16, 16);
	const Eigen::Vector3d spacing(0.9, 1.1, 1.3);
	const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
	const std::pair<const char*, Eigen::Vector3i> places[] = {
		{"no broken voxel", {-1, -1, -1}}, {"corner", {0, 0, 0}},   {"far corner", {16, 15, 15}},
		{"edge", {0, 0, 8}},               {"face", {8, 7, 0}},     {"inside the ball", {8, 7, 7}}};
	for (const bool above : {true, false})
		for (int smoothing = 1; smoothing <= 2; ++smoothing)
		{
			size_t cleanVertices = 0;
			double cleanVolume = 0.0;
			for (const auto& [where, p] : places)
				for (const double bad : {nan, inf, -inf})
				{
					SCOPED_TRACE(std::string(above ? "ball of 1, above" : "ball of 0, below") + ", smoothing " +
								 std::to_string(smoothing) + ", " + std::to_string(bad) + " at the " + where);
					auto image = std::make_shared<TypedImage<float>>(dims);
					for (int z = 0; z < dims.z(); ++z)
						for (int y = 0; y < dims.y(); ++y)
							for (int x = 0; x < dims.x(); ++x)
							{
								const bool ball = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(8, 7, 7.5)).norm() < 4.3;
								image->at(x, y, z) = ball == above ? 1.0f : 0.0f;
							}
					if (p.x() >= 0)
						image->at(p.x(), p.y(), p.z()) = float(bad);
					SharedImageSet set{std::shared_ptr<MemImage>(image)};
					set.get()->setSpacing(spacing, true);
					LabelToMeshAlgorithm algorithm(&set);
					algorithm.p_isoValue.setValue(0.5);
					algorithm.p_thresholdAbove.setValue(above);
					algorithm.p_smoothing.setValue(smoothing);
					algorithm.compute();
					ASSERT_EQ(algorithm.status(), 0);
					auto output = algorithm.takeOutput();
					ASSERT_EQ(output.size(), 1);
					const Mesh& mesh = *dynamic_cast<Mesh*>(output.get(0));
					EXPECT_TRUE(mesh.isClosed());
					// Within what the two marching cubes' triangulations of the smoothed ball differ.
					const double expected = volumes[smoothing - 1];
					EXPECT_NEAR(std::abs(mesh.volume()), expected, 3e-3 * expected);
					// Centred on the ball, half a voxel off the grid's centre in y.
					const Eigen::Vector3d centre = (Eigen::Vector3d(8, 7, 7.5) - 0.5 * (dims - Eigen::Vector3i::Ones()).cast<double>()).cwiseProduct(spacing);
					EXPECT_LT((mesh.boundingBox().center() - centre).norm(), 1e-3);
					// The broken voxel takes its neighbours' mean, the clean value there: the very same surface.
					if (p.x() < 0)
					{
						cleanVertices = size_t(mesh.numberOfVertices());
						cleanVolume = mesh.volume();
					}
					EXPECT_EQ(size_t(mesh.numberOfVertices()), cleanVertices);
					EXPECT_NEAR(mesh.volume(), cleanVolume, 1e-9 * std::abs(cleanVolume));
				}
		}
}
