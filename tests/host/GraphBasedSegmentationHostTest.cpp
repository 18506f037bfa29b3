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

// A bright square seeded with an object stroke at its centre and a background stroke beside it on
// one side. By default only the seeds' box grown by the crop margin (x 24 … 50, y 27 … 37) is
// solved: label 1 is the square within it, and the run succeeds with a warning naming the box and
// the remedies. With "Auto Crop=false" the whole image is solved: label 1 is the square, no warning.
TEST(HostGraphBasedSegmentation, AResultCutAtTheCropBoxIsWarned)
{
	QTemporaryDir dir;
	Quorvane::Test::Phantom ph = Quorvane::Test::makeBoxPhantom({64, 64, 1}, {20, 20, 0}, {43, 43, 0});
	Quorvane::Test::paintSeedBox(ph, {28, 31, 0}, {35, 32, 0}, 1);
	Quorvane::Test::paintSeedBox(ph, {46, 28, 0}, {46, 35, 0}, 2);
	const std::string image = dir.filePath("square.mha").toStdString();
	const std::string seeds = dir.filePath("seeds.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*ph.image, image));
	ASSERT_TRUE(ImageFileIO::write(*ph.labels, seeds));
	struct Row
	{
		const char* id;
		const char* setting;
		bool warned;
		Eigen::Vector2i objectFrom, objectTo;
	};
	const Row rows[] = {
		{"Seg.GraphBasedSegmentation", nullptr, true, {24, 27}, {43, 37}},
		{"Seg.GraphBasedSegmentation", "Auto Crop=false", false, {20, 20}, {43, 43}},
		{"Seg.InteractiveSegmentation", "Auto Crop=false", false, {20, 20}, {43, 43}},
	};
	const std::string warning =
		"warning: The segmentation reaches the edge of the box it was solved in, voxels (24, 27, 0) to (50, 37, 0), "
		"and is cut there: only the seeds' box grown by the crop margin (20 %) is solved, and everything outside it "
		"is background. Background seeds painted beyond the object widen the box; \"Auto Crop=false\" (the panel's "
		"\"Crop\" unchecked) solves the whole image.";
	int n = 0;
	for (const Row& row : rows)
	{
		const std::string what = std::string(row.id) + " with " + (row.setting ? row.setting : "the defaults");
		const QString out = dir.filePath(QString("out-%1").arg(n++));
		QStringList arguments = {row.id, QString::fromStdString(image), "--labels", QString::fromStdString(seeds),
								 "--set", "Verbose=0", "--out", out};
		if (row.setting)
			arguments += QStringList{"--set", row.setting};
		const auto r = HostTest::runAlgorithm(arguments);
		ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.out << r.err;
		EXPECT_EQ(r.err.find("reaches the edge of the box") != std::string::npos, row.warned) << what << "\n" << r.err;
		if (row.warned)
		{
			EXPECT_NE(r.err.find(warning), std::string::npos) << what << "\n" << r.err;
		}
		EXPECT_EQ(r.err.find("border of the image"), std::string::npos) << what << "\n" << r.err;
		auto written = HostTest::readImages((out + "/seeds.mha").toStdString());
		ASSERT_TRUE(written) << what << "\n" << r.out;
		const auto& labels = static_cast<const TypedImage<uint8_t>&>(*written->mem(0));
		int wrong = 0;
		for (int y = 0; y < 64; ++y)
			for (int x = 0; x < 64; ++x)
			{
				const bool object = x >= row.objectFrom.x() && x <= row.objectTo.x() && y >= row.objectFrom.y() &&
									y <= row.objectTo.y();
				wrong += (labels.at(x, y, 0) == 1) != object;
			}
		EXPECT_EQ(wrong, 0) << what << ": voxels off the expected label 1";
	}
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
