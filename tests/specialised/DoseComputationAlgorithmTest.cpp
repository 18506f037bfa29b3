#include "specialised/DoseComputationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/MetaImageIO.h"
#include "tests/support/ScratchPath.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

using namespace Quorvane;

namespace
{
	// A float kernel file of `size` voxels, every weight `weight`.
	void writeDoseKernel(const std::filesystem::path& path, const Eigen::Vector3i& size, float weight)
	{
		auto kernel = TypedImage<float>::create(size, 1);
		kernel->fill(weight);
		SharedImageSet set(std::shared_ptr<MemImage>(std::move(kernel)));
		ASSERT_TRUE(MetaImageIO::write(set, path).ok()) << path;
	}

	// A directory of 1-voxel kernels, one weight per class (air, lung, fat, tissue, bone).
	std::string doseKernelDirectory(const std::string& name, const std::array<float, 5>& weights)
	{
		const auto dir = TestSupport::scratchPath("dose", name);
		std::filesystem::create_directories(dir);
		const char* files[] = {"AIR.mhd", "Lung_kernel.mhd", "fat.mhd", "Tissue.mhd", "BONE.mhd"};
		for (int k = 0; k < 5; ++k)
			writeDoseKernel(dir / files[k], {1, 1, 1}, weights[size_t(k)]);
		return dir.string();
	}

	// CT values along x of a 9 x 2 x 3 volume: every class, the shared bounds and values in none.
	constexpr double doseHounsfield[9] = {-1024, -900, -800, -500, -300, -50, 0, 100, 7000};
	constexpr int doseClassOf[9] = {-1, 0, 1, 1, 2, 2, 3, 4, -1};

	struct DoseVolumes
	{
		std::unique_ptr<SharedImageSet> ct;
		std::unique_ptr<SharedImageSet> activity;
	};

	DoseVolumes doseVolumes()
	{
		ImageDescriptor ctDesc(PixelType::Short, 9, 2, 3);
		ctDesc.shift = 1024;
		auto ct = TypedImage<short>::create(ctDesc);
		ImageDescriptor nmDesc(PixelType::Float, 9, 2, 3);
		auto activity = TypedImage<float>::create(nmDesc);
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 2; ++y)
				for (int x = 0; x < 9; ++x)
				{
					ct->at(x, y, z) = short(doseHounsfield[x] + 1024);
					activity->at(x, y, z) = float(1 + x + 10 * y + 100 * z);
				}
		DoseVolumes v{std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(ct))),
					  std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(activity)))};
		v.ct->setModality(Data::CT);
		v.activity->setModality(Data::NM);
		return v;
	}

	std::unique_ptr<DoseComputationAlgorithm> doseAlgorithm(DoseVolumes& v, const std::string& directory)
	{
		DataList list;
		list.add(v.activity.get());
		list.add(v.ct.get());
		Algorithm* algorithm = nullptr;
		EXPECT_TRUE(DoseComputationAlgorithm::createCompatible(list, &algorithm));
		auto dose = std::unique_ptr<DoseComputationAlgorithm>(static_cast<DoseComputationAlgorithm*>(algorithm));
		Properties properties;
		properties.setParam("kernelsDirectory", directory);
		dose->configure(&properties);
		return dose;
	}

	class DoseComputationAlgorithmTest : public ::testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context"; }
	};
}

TEST_F(DoseComputationAlgorithmTest, KernelLookupFollowsNameOrderAndCase)
{
	const auto dir = TestSupport::scratchPath("dose", "lookup");
	std::filesystem::create_directories(dir);
	for (const char* name : {"airway.mhd", "Air_kernel.mhd", "lung.MHD", "Lung.mhd", "fat2.mhd", "fat.mhd", "Tissue.mhd",
							 "bone.mhd", "bone.raw"})
		std::ofstream(dir / name) << "x";
	DoseVolumes v = doseVolumes();
	auto dose = doseAlgorithm(v, dir.string() + "/");
	const std::string base = dir.string() + "//";
	EXPECT_EQ(dose->kernelPaths(), (std::vector<std::string>{base + "Air_kernel.mhd", base + "Lung.mhd", base + "fat.mhd",
															 base + "Tissue.mhd", base + "bone.mhd"}));
	Properties record;
	dose->configuration(&record);
	std::string stored;
	EXPECT_TRUE(record.param("kernelsDirectory", stored));
	EXPECT_EQ(stored, dir.string() + "/");

	std::filesystem::remove(dir / "fat.mhd");
	std::filesystem::remove(dir / "fat2.mhd");
	std::filesystem::remove(dir / "Tissue.mhd");
	Log::Capture capture(Log::Error);
	EXPECT_TRUE(dose->kernelPaths().empty());
	EXPECT_TRUE(capture.contains("Could not find kernel file for fat"));
	EXPECT_FALSE(capture.contains("for tissue"));

	// An empty setting names no directory, not the working one.
	auto unset = doseAlgorithm(v, "");
	EXPECT_TRUE(unset->kernelPaths().empty());
	EXPECT_TRUE(capture.contains("Could not find kernel file for air"));
	unset->compute();
	EXPECT_EQ(unset->status(), Algorithm::Error);
}

TEST_F(DoseComputationAlgorithmTest, DeltaKernelsWeighTheActivityByTissueClass)
{
	for (const auto& weights : {std::array<float, 5>{1, 1, 1, 1, 1}, std::array<float, 5>{2, 3, 4, 5, 6}})
	{
		DoseVolumes v = doseVolumes();
		auto dose = doseAlgorithm(v, doseKernelDirectory("delta" + std::to_string(int(weights[1])), weights));
		dose->compute();
		ASSERT_EQ(dose->status(), Algorithm::Success);
		auto output = dose->takeOutput().extractFirstImage();
		ASSERT_TRUE(output);
		EXPECT_EQ(output->modality(), Data::NM);
		const auto* map = dynamic_cast<const TypedImage<float>*>(output->mem(0));
		ASSERT_TRUE(map);
		ASSERT_EQ(map->dimensions(), Eigen::Vector3i(9, 2, 3));
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 2; ++y)
				for (int x = 0; x < 9; ++x)
				{
					const float activity = float(1 + x + 10 * y + 100 * z);
					const int k = doseClassOf[x];
					EXPECT_NEAR(map->at(x, y, z), k < 0 ? 0.f : activity * weights[size_t(k)], 1e-3) << x << y << z;
				}
	}
}

TEST_F(DoseComputationAlgorithmTest, WideKernelSumsNeighboursWithZeroOutside)
{
	// Every CT voxel soft tissue; a 3 x 1 x 1 box kernel adds the x neighbours, none beyond the edge.
	DoseVolumes v = doseVolumes();
	static_cast<TypedImage<short>*>(v.ct->mem(0))->fill(1024 + 50);
	v.ct->get(0)->setDirtyMem();
	const std::string dir = doseKernelDirectory("wide", {0, 0, 0, 0, 0});
	writeDoseKernel(std::filesystem::path(dir) / "Tissue.mhd", {3, 1, 1}, 1.0f);
	auto dose = doseAlgorithm(v, dir);
	dose->compute();
	ASSERT_EQ(dose->status(), Algorithm::Success);
	auto output = dose->takeOutput().extractFirstImage();
	const auto* map = static_cast<const TypedImage<float>*>(output->mem(0));
	for (int x = 0; x < 9; ++x)
	{
		const float expected = float((x > 0 ? x : 0) + (1 + x) + (x < 8 ? x + 2 : 0));
		EXPECT_NEAR(map->at(x, 0, 0), expected, 1e-3) << x;
	}
}

TEST_F(DoseComputationAlgorithmTest, BadKernelsFailWithAMessageAndKeepTheEarlierOutput)
{
	DoseVolumes v = doseVolumes();
	const std::string dir = doseKernelDirectory("bad", {1, 1, 1, 1, 1});
	auto dose = doseAlgorithm(v, dir);
	dose->compute();
	ASSERT_EQ(dose->status(), Algorithm::Success);

	Log::Capture capture(Log::Error);
	writeDoseKernel(std::filesystem::path(dir) / "fat.mhd", {2, 1, 1}, 1.0f);
	dose->compute();
	EXPECT_EQ(dose->status(), Algorithm::Error);
	EXPECT_TRUE(capture.contains("Invalid filter " + dir + "/fat.mhd; make sure it's a one-channel image with odd dimensions"));

	std::ofstream(std::filesystem::path(dir) / "fat.mhd", std::ios::trunc) << "ObjectType = Image\nNDims = 3\n";
	dose->compute();
	EXPECT_EQ(dose->status(), Algorithm::Error);
	EXPECT_TRUE(capture.contains("Could not read kernel file " + dir + "/fat.mhd"));

	auto kept = dose->takeOutput().extractFirstImage();
	EXPECT_TRUE(kept);
}
