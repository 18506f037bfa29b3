/*
 * Runs the dose computation on a 9 x 2 x 3 CT and activity pair small enough to work out each dose
 * by hand, and checks kernel file lookup, class weighting, borders and refused input. The tests
 * write kernel files to a scratch directory, build the two images with doseVolumes() and hand both
 * to doseAlgorithm(), which creates and configures the algorithm. The images stay owned by
 * DoseVolumes, so it must outlive the runs. The fixture makes an OpenGL context current before
 * each test. Voxels edited after the images are built are marked with setDirtyMem() before
 * compute().
 */
#include "specialised/DoseComputationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/MetaImageIO.h"
#include "tests/support/ScratchPath.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace Quorvane;

namespace
{
	// A float kernel file of `size` voxels, every weight `weight`.
	void writeDoseKernel(const std::filesystem::path& path, const Eigen::Vector3i& size, float weight)
	{
		auto kernel = TypedImage<float>::create(size, 1);
		kernel->fill(weight);
		SharedImageSet set(std::shared_ptr<MemImage>(std::move(kernel)));
		// An assertion in a helper ends only the helper. The failure is recorded, but the calling
		// test goes on.
		ASSERT_TRUE(MetaImageIO::write(set, path).ok()) << path;
	}

	// A directory of 1-voxel kernels, one weight per class (air, lung, fat, tissue, bone).
	std::string doseKernelDirectory(const std::string& name, const std::array<float, 5>& weights)
	{
		const auto dir = TestSupport::scratchPath("dose", name);
		std::filesystem::create_directories(dir);
		// The order must match the weights, air first and bone last. The names differ in case and
		// some carry a suffix, so each test using this directory also exercises the lenient
		// lookup.
		const char* files[] = {"AIR.mhd", "Lung_kernel.mhd", "fat.mhd", "Tissue.mhd", "BONE.mhd"};
		for (int k = 0; k < 5; ++k)
			writeDoseKernel(dir / files[k], {1, 1, 1}, weights[size_t(k)]);
		return dir.string();
	}

	// CT values along x of a 9 x 2 x 3 volume: every class, the shared bounds and values in none.
	constexpr double doseHounsfield[9] = {-1024, -900, -800, -500, -300, -50, 0, 100, 7000};
	// The index into the five weights for each column above, or -1 where the value belongs to no
	// class. Columns 0 and 8 must therefore receive no dose.
	constexpr int doseClassOf[9] = {-1, 0, 1, 1, 2, 2, 3, 4, -1};

	struct DoseVolumes
	{
		std::unique_ptr<SharedImageSet> ct;
		std::unique_ptr<SharedImageSet> activity;
	};

	DoseVolumes doseVolumes()
	{
		ImageDescriptor ctDesc(PixelType::Short, 9, 2, 3);
		// Stored values are Hounsfield units plus 1024, so -1024 is stored as 0 and 7000 as 8024.
		// The shift lets the algorithm recover the units, and the fill below has to add the same
		// amount.
		ctDesc.shift = 1024;
		auto ct = TypedImage<short>::create(ctDesc);
		ImageDescriptor nmDesc(PixelType::Float, 9, 2, 3);
		auto activity = TypedImage<float>::create(nmDesc);
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 2; ++y)
				for (int x = 0; x < 9; ++x)
				{
					ct->at(x, y, z) = short(doseHounsfield[x] + 1024);
					// Gives each voxel its own value, for example 214 at (3, 1, 2), so a result
					// taken from the wrong position does not go unnoticed.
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
		// createCompatible returns a new algorithm through the raw pointer, and the caller takes
		// ownership of it here.
		auto dose = std::unique_ptr<DoseComputationAlgorithm>(static_cast<DoseComputationAlgorithm*>(algorithm));
		Properties properties;
		properties.setParam("kernelsDirectory", directory);
		dose->configure(&properties);
		return dose;
	}

	class DoseComputationAlgorithmTest : public ::testing::Test
	{
	protected:
		// A fatal failure in SetUp keeps the test body from running, so nothing is computed
		// without a context.
		void SetUp() override { ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context"; }
	};
}

TEST_F(DoseComputationAlgorithmTest, KernelLookupFollowsNameOrderAndCase)
{
	const auto dir = TestSupport::scratchPath("dose", "lookup");
	std::filesystem::create_directories(dir);
	// Most classes have rival files here. The files hold a single letter, which is enough because
	// the lookup goes by name and does not open them.
	for (const char* name : {"airway.mhd", "Air_kernel.mhd", "lung.MHD", "Lung.mhd", "fat2.mhd", "fat.mhd", "Tissue.mhd",
							 "bone.mhd", "bone.raw"})
		std::ofstream(dir / name) << "x";
	DoseVolumes v = doseVolumes();
	auto dose = doseAlgorithm(v, dir.string() + "/");
	// The setting already ends in a slash and the lookup adds its own, so the expected paths
	// contain two.
	const std::string base = dir.string() + "//";
	// Upper case sorts before lower case, so "Air_kernel.mhd" beats "airway.mhd" and "Lung.mhd"
	// beats "lung.MHD". The dot sorts before the digit, so "fat.mhd" beats "fat2.mhd".
	EXPECT_EQ(dose->kernelPaths(), (std::vector<std::string>{base + "Air_kernel.mhd", base + "Lung.mhd", base + "fat.mhd",
															 base + "Tissue.mhd", base + "bone.mhd"}));
	Properties record;
	dose->configuration(&record);
	std::string stored;
	EXPECT_TRUE(record.param("kernelsDirectory", stored));
	EXPECT_EQ(stored, dir.string() + "/");

	// Both fat files have to go, since the second would otherwise take the place of the first.
	// Tissue is missing as well, but only fat is reported: the lookup stops at the first class
	// without a file and returns no paths at all.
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
	// Unit weights must give back the activity itself wherever a class applies. The distinct
	// weights then show which kernel each voxel used.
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
					// For example, (3, 1, 2) has activity 214 and -500 HU, class 1, so the second
					// set of weights gives 214 · 3 = 642.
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
	// The other classes get zero kernels, so a voxel sorted into the wrong class would lose its
	// dose instead of passing by chance.
	const std::string dir = doseKernelDirectory("wide", {0, 0, 0, 0, 0});
	writeDoseKernel(std::filesystem::path(dir) / "Tissue.mhd", {3, 1, 1}, 1.0f);
	auto dose = doseAlgorithm(v, dir);
	dose->compute();
	ASSERT_EQ(dose->status(), Algorithm::Success);
	auto output = dose->takeOutput().extractFirstImage();
	const auto* map = static_cast<const TypedImage<float>*>(output->mem(0));
	for (int x = 0; x < 9; ++x)
	{
		// At x = 0 this is 0 + 1 + 2 = 3, at x = 4 it is 4 + 5 + 6 = 15, and at x = 8 it is 8 + 9
		// = 17.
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
	// An even width has no centre voxel to place on the target, so such a kernel is refused.
	writeDoseKernel(std::filesystem::path(dir) / "fat.mhd", {2, 1, 1}, 1.0f);
	dose->compute();
	EXPECT_EQ(dose->status(), Algorithm::Error);
	EXPECT_TRUE(capture.contains("Invalid filter " + dir + "/fat.mhd; make sure it's a one-channel image with odd dimensions"));

	// Leaves a header without dimensions or data, so this time the reading fails rather than the
	// size check.
	std::ofstream(std::filesystem::path(dir) / "fat.mhd", std::ios::trunc) << "ObjectType = Image\nNDims = 3\n";
	dose->compute();
	EXPECT_EQ(dose->status(), Algorithm::Error);
	EXPECT_TRUE(capture.contains("Could not read kernel file " + dir + "/fat.mhd"));

	// The first run's output was never taken, and two failed runs later it is still there.
	auto kept = dose->takeOutput().extractFirstImage();
	EXPECT_TRUE(kept);
}

// NaN and infinite activity voxels add nothing: with every CT voxel soft tissue and a 3 x 1 x 1
// box kernel, each dose is the sum of the finite activities among the voxel and its x neighbours.
TEST_F(DoseComputationAlgorithmTest, NonFiniteActivityVoxelsAreLeftOut)
{
	DoseVolumes v = doseVolumes();
	static_cast<TypedImage<short>*>(v.ct->mem(0))->fill(1024 + 50);
	v.ct->get(0)->setDirtyMem();
	auto* activity = static_cast<TypedImage<float>*>(v.activity->mem(0));
	const float inf = std::numeric_limits<float>::infinity();
	// The two neighbours leave gaps that overlap in one row, and the third voxel lies at the edge
	// of another. Together they cover NaN and both infinities.
	activity->at(3, 0, 0) = std::nanf("");
	activity->at(4, 0, 0) = -inf;
	activity->at(0, 1, 2) = inf;
	v.activity->get(0)->setDirtyMem();
	const std::string dir = doseKernelDirectory("nonFiniteActivity", {0, 0, 0, 0, 0});
	writeDoseKernel(std::filesystem::path(dir) / "Tissue.mhd", {3, 1, 1}, 1.0f);
	auto dose = doseAlgorithm(v, dir);
	Log::Capture capture(Log::Warning);
	dose->compute();
	ASSERT_EQ(dose->status(), Algorithm::Success);
	EXPECT_TRUE(capture.contains("3 activity voxels are NaN or infinite; they are left out of the dose", Log::Warning));
	auto output = dose->takeOutput().extractFirstImage();
	ASSERT_TRUE(output);
	const auto* map = static_cast<const TypedImage<float>*>(output->mem(0));
	// Row y = 0, z = 0: activities 1 2 3 _ _ 6 7 8 9.
	const float row[9] = {1 + 2, 1 + 2 + 3, 2 + 3, 3, 6, 6 + 7, 6 + 7 + 8, 7 + 8 + 9, 8 + 9};
	// The voxel at x = 3 is itself NaN but still receives 3 from its left neighbour, and x = 4
	// receives 6 from its right one. Only the term is dropped, not the dose of the voxel.
	for (int x = 0; x < 9; ++x)
		EXPECT_NEAR(map->at(x, 0, 0), row[x], 1e-3) << x;
	// Row y = 1, z = 2: activities _ 212 213 ...
	EXPECT_NEAR(map->at(0, 1, 2), 212, 1e-3);
	EXPECT_NEAR(map->at(1, 1, 2), 212 + 213, 1e-3);
	EXPECT_NEAR(map->at(2, 1, 2), 212 + 213 + 214, 1e-3);
	// Untouched rows keep all three terms.
	EXPECT_NEAR(map->at(4, 1, 1), 114 + 115 + 116, 1e-3);
}

// A kernel with a non-finite weight, or an activity image with no finite voxel, fails with a
// message and no output.
TEST_F(DoseComputationAlgorithmTest, NonFiniteKernelsAndActivitiesAreRefused)
{
	struct Case
	{
		const char* what;
		bool nanKernel;
		const char* message; // after the kernels directory, when it starts with "/"
	};
	const Case cases[] = {
		{"kernel with a NaN weight", true, "/Lung_kernel.mhd holds 1 values that are NaN or infinite"},
		{"activity of NaN only", false, "The activity image cannot give a dose: the image has no finite voxel (every value is NaN or infinite)"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		DoseVolumes v = doseVolumes();
		const std::string dir = doseKernelDirectory(c.nanKernel ? "nanKernel" : "nanActivity", {1, 1, 1, 1, 1});
		if (c.nanKernel)
		{
			// The size is odd and there is one channel, so the NaN is the only ground for refusing
			// this kernel.
			auto kernel = TypedImage<float>::create(Eigen::Vector3i(3, 1, 1), 1);
			kernel->fill(1.0);
			kernel->at(1, 0, 0) = std::nanf("");
			SharedImageSet set(std::shared_ptr<MemImage>(std::move(kernel)));
			ASSERT_TRUE(MetaImageIO::write(set, std::filesystem::path(dir) / "Lung_kernel.mhd").ok());
		}
		else
		{
			v.activity->mem(0)->fill(std::nan(""));
			v.activity->get(0)->setDirtyMem();
		}
		auto dose = doseAlgorithm(v, dir);
		Log::Capture capture(Log::Error);
		dose->compute();
		EXPECT_EQ(dose->status(), Algorithm::Error);
		// A message starting with a slash is completed with the kernel directory, which is known
		// only at run time.
		EXPECT_TRUE(capture.contains(c.message[0] == '/' ? "Kernel file " + dir + c.message : std::string(c.message), Log::Error));
		// No earlier run succeeded on this object, so there is no kept output to hand over.
		EXPECT_FALSE(dose->takeOutput().extractFirstImage());
	}
}
