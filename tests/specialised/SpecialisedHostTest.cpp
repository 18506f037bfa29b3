// The host runs the skin extraction, the fluoroscopy mask and the dose computation on files.
#include "../host/HostTestSupport.h"
#include "tests/support/SampleData.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace Quorvane;

namespace
{
	// A 12 x 10 x 6 volume of `modality` holding value(x, y, z).
	template <typename T, typename F>
	std::string writeSpecialisedVolume(const QTemporaryDir& dir, const std::string& name, int modality, F value)
	{
		auto image = TypedImage<T>::create(Eigen::Vector3i(12, 10, 6), 1);
		for (int z = 0; z < 6; ++z)
			for (int y = 0; y < 10; ++y)
				for (int x = 0; x < 12; ++x)
					image->at(x, y, z) = T(value(x, y, z));
		SharedImageSet set(std::shared_ptr<MemImage>(std::move(image)));
		set.setModality(Data::Modality(modality));
		const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
		// EXPECT and not ASSERT: a fatal assertion returns without a value, which only a void
		// function allows. A failed write is reported here and the path still goes back to the
		// caller.
		EXPECT_TRUE(ImageFileIO::write(set, path));
		return path;
	}
}

TEST(SpecialisedHost, SkinOfTheSampleVolumeWritesLabelMapAndPointCloud)
{
	if (!std::filesystem::exists(TestSupport::brainSample))
		GTEST_SKIP() << "sample data not installed";
	// Removed with all its files when `dir` goes out of scope, so it has to outlive the host's run
	// and the reading of the results.
	QTemporaryDir dir;
	auto sample = HostTest::readImages(TestSupport::brainSample);
	ASSERT_TRUE(sample);
	// Set before the write, because the host is given only the file and not this set.
	sample->setModality(Data::MR);
	const std::string input = dir.filePath("brain-mr.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*sample, input));

	const QString out = dir.filePath("skin");
	auto r = HostTest::runAlgorithm({"Seg.SkinSegmentation", QString::fromStdString(input), "--set", "applySubvoxelRefinement=1",
							 "--out", out});
	ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
	auto labels = HostTest::readImages((out + "/output-0.mha").toStdString());
	ASSERT_TRUE(labels);
	const MemImage* map = labels->mem(0);
	ASSERT_EQ(map->dimensions(), sample->mem(0)->dimensions());
	size_t inside = 0;
	for (size_t i = 0; i < map->elementCount(); ++i)
		inside += map->valueAt(i) != 0;
	// The head fills a good part of the frame, but not all of it.
	EXPECT_GT(inside, map->elementCount() / 4);
	EXPECT_LT(inside, map->elementCount());
	// One voxel that must be labelled, then the volume's first corner, which must not be: an
	// inverted map could pass the two counts but not these.
	EXPECT_NE(map->valueAt(map->index(90, 110, 1)), 0.0);
	EXPECT_EQ(map->valueAt(0), 0.0);
	EXPECT_TRUE(std::filesystem::exists((out + "/output-1-Subvoxel_Segmentation.ply").toStdString())) << r.out;
}

TEST(SpecialisedHost, MaskFluoroImageRunsOnAPng)
{
	QTemporaryDir dir;
	// A grey disc of radius 40 about (60, 50) on black, the same in all three channels.
	auto frame = TypedImage<unsigned char>::create(Eigen::Vector3i(120, 100, 1), 3);
	for (int y = 0; y < 100; ++y)
		for (int x = 0; x < 120; ++x)
			for (int c = 0; c < 3; ++c)
				frame->at(x, y, 0, c) = std::hypot(x - 60.0, y - 50.0) < 40.0 ? 160 : 0;
	SharedImageSet set(std::shared_ptr<MemImage>(std::move(frame)));
	const std::string png = dir.filePath("fluoro.png").toStdString();
	ASSERT_TRUE(ImageFileIO::write(set, png));
	// The result is the mask attached to the frame, which the host writes beside the outputs.
	for (const char* mode : {"mode=0", "mode=1"})
	{
		// Index 5 is the character after `mode=`. Each mode gets its own directory, so the second
		// run cannot pass on the first one's mask.
		const QString out = dir.filePath(mode[5] == '0' ? "circle" : "flat");
		auto r = HostTest::runAlgorithm({"Seg.MaskFluoroImage", QString::fromStdString(png), "--set", mode, "--set", "margin=0", "--out", out});
		ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
		auto mask = HostTest::readImages((out + "/fluoro-mask.mha").toStdString());
		ASSERT_TRUE(mask) << r.out;
		const MemImage* m = mask->mem(0);
		// Distances from the centre, against a radius of 40 and no margin: 0 and 37 are inside, 42
		// is outside, and (2, 2) is about 75 away. The points near the edge keep 2 or 3 pixels off
		// it, which leaves room for rounding.
		EXPECT_NE(m->valueAt(m->index(60, 50)), 0.0) << mode;
		EXPECT_NE(m->valueAt(m->index(60, 50 + 37)), 0.0) << mode;
		EXPECT_EQ(m->valueAt(m->index(60, 50 + 42)), 0.0) << mode;
		EXPECT_EQ(m->valueAt(m->index(2, 2)), 0.0) << mode;
	}
}

TEST(SpecialisedHost, DoseComputationWithAKernelDirectory)
{
	QTemporaryDir dir;
	// The CT changes at x = 6, from 40 to -500, so the two halves call for different kernels.
	const std::string ct = writeSpecialisedVolume<short>(dir, "ct.mha", Data::CT, [](int x, int, int) { return x < 6 ? 40 : -500; });
	const std::string nm =
		writeSpecialisedVolume<float>(dir, "activity.mha", Data::NM, [](int x, int y, int z) { return 1 + x + y + z; });
	const QString kernels = dir.filePath("kernels");
	std::filesystem::create_directories(kernels.toStdString());
	for (const char* name : {"air.mhd", "lung.mhd", "fat.mhd", "tissue.mhd", "bone.mhd"})
	{
		// A kernel of one voxel spreads nothing to its neighbours, so the dose is the activity
		// times the kernel's value. Only lung has 2, which makes the choice of kernel visible in
		// the result.
		auto kernel = TypedImage<float>::create(Eigen::Vector3i(1, 1, 1), 1);
		kernel->fill(std::string(name) == "lung.mhd" ? 2.0 : 1.0);
		SharedImageSet k(std::shared_ptr<MemImage>(std::move(kernel)));
		ASSERT_TRUE(ImageFileIO::write(k, kernels.toStdString() + "/" + name));
	}
	const QString out = dir.filePath("dose");
	auto r = HostTest::runAlgorithm({"Seg.DoseComputation", QString::fromStdString(ct), QString::fromStdString(nm), "--set",
							 "kernelsDirectory=" + kernels, "--out", out});
	ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
	auto dose = HostTest::readImages((out + "/output-0.mha").toStdString());
	ASSERT_TRUE(dose);
	// The CT is 40 here, and a kernel of 1 leaves the activity of 10 as it is.
	EXPECT_NEAR(dose->mem(0)->valueAt(dose->mem(0)->index(2, 3, 4)), 1 + 2 + 3 + 4, 1e-4);
	// The CT is -500 here, which must select the lung kernel: 2 * 17 = 34.
	EXPECT_NEAR(dose->mem(0)->valueAt(dose->mem(0)->index(9, 3, 4)), 2.0 * (1 + 9 + 3 + 4), 1e-4);
}
