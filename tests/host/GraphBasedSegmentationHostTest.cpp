// Seg.GraphBasedSegmentation end to end through the real host: files in, label map and exports out.
#include "HostTestSupport.h"

#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/graph/SegmentationPhantoms.h"
#include "tests/support/SampleData.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(HostGraphBasedSegmentation, SegmentsABallAndWritesTheLabelMapProbabilityAndMesh)
{
	QTemporaryDir dir;
	Quorvane::Test::Phantom ph = Quorvane::Test::makeBallPhantom(28, 28, 24, Eigen::Vector3d(1.0, 1.0, 1.5), 8.0);
	const std::string image = dir.filePath("ball.mha").toStdString();
	const std::string seeds = dir.filePath("seeds.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*ph.image, image));
	ASSERT_TRUE(ImageFileIO::write(*ph.labels, seeds));

	const QString out = dir.filePath("out");
	auto r = HostTest::runHost({"run", "Seg.GraphBasedSegmentation", QString::fromStdString(image), "--labels",
								QString::fromStdString(seeds), "--set", "Auto-Accept Segmentation=1", "--set",
								"Export Probability=1", "--set", "Export Mesh=1", "--set", "Verbose=0", "--out", out, "--plugins",
								QUORVANE_PLUGIN_DIR, "--quiet"});
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("computed Seg.GraphBasedSegmentation in"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("output-0.mha"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("output-1-Segmentation.ply"), std::string::npos) << r.out;
	EXPECT_GT(QFileInfo(out + "/output-1-Segmentation.ply").size(), 1000);

	auto labels = ImageFileIO::read((out + "/seeds.mha").toStdString());
	ASSERT_TRUE(labels) << r.out;
	auto set = labels.take();
	EXPECT_GE(Quorvane::Test::dice(ph, static_cast<TypedImage<uint8_t>&>(*set->mem(0)), 1), 0.97);
	auto probability = ImageFileIO::read((out + "/output-0.mha").toStdString());
	ASSERT_TRUE(probability);
	EXPECT_EQ(probability.take()->mem(0)->dimensions(), Eigen::Vector3i(28, 28, 24));
}

// The README's main job reads the bundled seed label map with the T1 sample volume: the seeds must
// lie on the volume's grid in the world, or the host refuses them. Drawing the seeds' outline over
// a slice goes through the same grid check, without the long segmentation run.
TEST(HostGraphBasedSegmentation, DemoSeedsLieOnTheGridOfTheSampleVolume)
{
	const std::string image = (TestSupport::sampleDataDir / "KmeansTest_T1UCharRaw.nii.gz").string();
	if (!std::filesystem::exists(image))
		GTEST_SKIP() << "sample data not installed";
	QTemporaryDir dir;
	const QString png = dir.filePath("seeds.png");
	auto r = HostTest::runHost({"slice", QString::fromStdString(image), "--labels",
								QUORVANE_SOURCE_DIR "/data/seeds/KmeansTest_T1-brain-seeds.mha", "--label", "1", "--axis",
								"2", "--png", png, "--plugins", QUORVANE_PLUGIN_DIR},
							   false);
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	// The middle slice (z 31) of the seeds holds a disk of label 1 over voxels x 46 … 82 and
	// y 46 … 86, bounded by 156 voxel edges (counted from the seed file). The volume's x runs
	// towards the patient's left, y superior and z anterior: a coronal slice, drawn with y upwards.
	EXPECT_NE(r.out.find("(128 x 128 pixels): coronal slice 31 of 62 across axis 2, patient left on the right, "
						 "superior up, with the outline of label 1 (156 voxel edges)"),
			  std::string::npos)
		<< r.out;
	const QImage picture(png);
	ASSERT_EQ(picture.size(), QSize(128, 128));
	auto seeds = ImageFileIO::read(QUORVANE_SOURCE_DIR "/data/seeds/KmeansTest_T1-brain-seeds.mha");
	ASSERT_TRUE(seeds);
	const MemImage& labels = *seeds.value()->mem(0);
	auto inDisk = [&](int x, int y) { return x >= 0 && y >= 0 && x < 128 && y < 128 && labels.valueAt(labels.index(x, y, 31)) == 1; };
	auto onBoundary = [&](int x, int y)
	{
		const bool here = inDisk(x, y);
		return here != inDisk(x - 1, y) || here != inDisk(x + 1, y) || here != inDisk(x, y - 1) || here != inDisk(x, y + 1);
	};
	// The outline runs along the disk's edges: every yellow pixel is a voxel beside one (pixel
	// row 127 − y), and the yellow pixels reach the disk's extent on each side (its edges lie
	// between pixels 45 and 46, 82 and 83 across, 40 and 41, 81 and 82 down).
	int left = 128, right = -1, top = 128, bottom = -1;
	for (int y = 0; y < 128; ++y)
		for (int x = 0; x < 128; ++x)
		{
			const QColor c = picture.pixelColor(x, y);
			if (c.red() < 200 || c.green() < 200 || c.blue() > 80)
				continue;
			EXPECT_TRUE(onBoundary(x, 127 - y)) << x << ", " << y;
			left = std::min(left, x);
			right = std::max(right, x);
			top = std::min(top, y);
			bottom = std::max(bottom, y);
		}
	EXPECT_TRUE(left == 45 || left == 46) << left;
	EXPECT_TRUE(right == 82 || right == 83) << right;
	EXPECT_TRUE(top == 40 || top == 41) << top;
	EXPECT_TRUE(bottom == 81 || bottom == 82) << bottom;
	// The volume is drawn beneath it: the brain inside the disk (voxel 64, 66) is not black.
	EXPECT_GT(qGray(picture.pixel(64, 61)), 40);
}
