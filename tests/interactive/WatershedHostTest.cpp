// The host runs the watershed and the label-map utilities on real files.
#include "tests/support/SampleData.h"
#include "../host/HostTestSupport.h"

#include "interactive/LabelMapCompatibility.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace Quorvane;

namespace
{
	using HostTest::readImages;
	using HostTest::valuesOf;
	using HostTest::runAlgorithm;

	// A seed label map of the sample: label 1 in the background corner, label 2 inside the head.
	std::string writeSeeds(const QTemporaryDir& dir, const SharedImageSet& image)
	{
		// The label map takes its geometry from the image, so the seed positions below are valid
		// only for an image of at least 91 × 111 × 2 voxels. In each setValue call the label comes
		// first, then x, y and z.
		auto seeds = Seg::createCompatibleLabelMap(image);
		MemImage* m = seeds->mem(0);
		m->setValue(1, 5, 5, 1);
		m->setValue(2, 90, 110, 1);
		const std::string path = dir.filePath("seeds.mha").toStdString();
		// EXPECT is used because a fatal ASSERT can't return from a function with a result. A
		// failed write is recorded here and the path is still returned.
		EXPECT_TRUE(ImageFileIO::write(*seeds, path));
		return path;
	}
}

TEST(WatershedHost, FloodsSeedsOfTheSampleVolumeInPlaceAndIntoNewLabels)
{
	// The check comes before any reading, so a machine without the sample skips the test instead
	// of failing it.
	if (!std::filesystem::exists(TestSupport::brainSample))
		GTEST_SKIP() << "sample data not installed";
	QTemporaryDir dir;
	auto image = readImages(TestSupport::brainSample);
	ASSERT_TRUE(image);
	const std::string seeds = writeSeeds(dir, *image);

	const QString out = dir.filePath("inplace");
	// Without the option for new labels, the flooded map is looked up below the output directory
	// under the name of the seed file, seeds.mha.
	auto r = runAlgorithm({"Seg.WatershedSegmentation", QString::fromStdString(TestSupport::brainSample), "--labels", QString::fromStdString(seeds),
				  "--out", out});
	ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
	auto flooded = readImages((out + "/seeds.mha").toStdString());
	ASSERT_TRUE(flooded);
	// The set must match exactly: a leftover 0, or one of the working codes 254 and 255, would
	// show up as an extra value.
	EXPECT_EQ(valuesOf(*flooded), (std::set<int>{1, 2}));
	// The corner is no seed and must have been reached from the one at (5, 5, 1), while (90, 110,
	// 1) is the second seed itself and must keep its label.
	EXPECT_EQ(flooded->mem(0)->value(0, 0, 0), 1);
	EXPECT_EQ(flooded->mem(0)->value(90, 110, 1), 2);

	const QString fresh = dir.filePath("new");
	r = runAlgorithm({"Seg.WatershedSegmentation", QString::fromStdString(TestSupport::brainSample), "--labels", QString::fromStdString(seeds),
			 "--set", "Create New Labels=1", "--out", fresh});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	// New labels arrive as a numbered output. The missing seeds.mha checked below shows that the
	// input map was not saved as changed.
	auto created = readImages((fresh + "/output-0.mha").toStdString());
	ASSERT_TRUE(created);
	EXPECT_EQ(valuesOf(*created), (std::set<int>{1, 2}));
	EXPECT_FALSE(std::filesystem::exists((fresh + "/seeds.mha").toStdString()));
}

TEST(WatershedHost, LabelMapUtilitiesRunOnFiles)
{
	if (!std::filesystem::exists(TestSupport::brainSample))
		GTEST_SKIP() << "sample data not installed";
	QTemporaryDir dir;
	auto image = readImages(TestSupport::brainSample);
	ASSERT_TRUE(image);

	// An empty label map for the image.
	auto r = runAlgorithm({"Seg.MakeCompatibleLabelMap", QString::fromStdString(TestSupport::brainSample), "--out", dir.filePath("made")});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	auto made = readImages(dir.filePath("made/output-0.mha").toStdString());
	ASSERT_TRUE(made);
	EXPECT_EQ(made->mem(0)->dimensions(), image->mem(0)->dimensions());
	// The single value 0 shows that the map is empty; the dimensions alone would not.
	EXPECT_EQ(valuesOf(*made), std::set<int>{0});

	// A 0/1 mask marked as label map: its background becomes label 2.
	auto mask = Seg::createCompatibleLabelMap(*image);
	mask->setModality(Data::NONE);
	// The cast is unchecked and relies on the compatible label map having unsigned 8 bit voxels.
	auto* m = static_cast<TypedImage<unsigned char>*>(mask->mem(0));
	// The mask covers x 40 to 139 and y 60 to 159 in every slice, so its boundary to the
	// background lies within the slices. The image must be at least 140 × 160.
	for (int z = 0; z < m->slices(); ++z)
		for (int y = 60; y < 160; ++y)
			for (int x = 40; x < 140; ++x)
				m->at(x, y, z) = 1;
	const std::string maskPath = dir.filePath("mask.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*mask, maskPath));
	// The mask is passed as the main input, not with --labels, and the result again carries the
	// input's file name.
	r = runAlgorithm({"Seg.MarkAsLabelMap", QString::fromStdString(maskPath), "--out", dir.filePath("marked")});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	auto marked = readImages(dir.filePath("marked/mask.mha").toStdString());
	ASSERT_TRUE(marked);
	EXPECT_EQ(valuesOf(*marked), (std::set<int>{1, 2}));

	// The band of the mask keeps label 1 only near its boundary.
	r = runAlgorithm({"Seg.LabelsToNarrowBand", "--labels", QString::fromStdString(maskPath), "--set", "Narrow Band Width=4",
			 "--out", dir.filePath("band")});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	auto band = readImages(dir.filePath("band/output-0.mha").toStdString());
	ASSERT_TRUE(band);
	// x = 40 is the first column of the mask, so this voxel lies on its boundary. (90, 110) is 49
	// voxels from the nearest edge, far beyond a width of 4, and (5, 5) is well outside the mask.
	EXPECT_EQ(band->mem(0)->value(40, 100, 1), 1);
	EXPECT_EQ(band->mem(0)->value(90, 110, 1), 0);
	EXPECT_EQ(band->mem(0)->value(5, 5, 1), 0);
}
