/*
 * Runs the fiducial extraction through the host program, from a volume file on disk to the point
 * cloud it writes. Each test builds a phantom, saves it in a temporary folder, starts the host
 * with that path and judges it by its exit code, its error output or the PLY file. The temporary
 * folder must outlive the run, since QTemporaryDir deletes its contents when it is destroyed.
 */
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/host/HostTestSupport.h"
#include "tests/measurement/FiducialPhantom.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
	// Vertex positions of a binary little-endian PLY point cloud.
	std::vector<Eigen::Vector3d> readPlyPoints(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		std::string line;
		int count = 0;
		while (std::getline(file, line) && line != "end_header")
			if (line.rfind("element vertex ", 0) == 0)
				count = std::stoi(line.substr(15));
		std::vector<Eigen::Vector3d> points;
		for (int i = 0; i < count; ++i)
		{
			float xyz[3];
			file.read(reinterpret_cast<char*>(xyz), sizeof xyz);
			points.emplace_back(xyz[0], xyz[1], xyz[2]);
		}
		return points;
	}
}

TEST(FiducialHost, ExtractionFromAVolumeFileWritesTheCentres)
{
	QTemporaryDir dir;
	const std::vector<Marker> markers = {{{-6.2, -5.1, -3.3}, 3.0}, {{7.4, 6.3, 4.1}, 3.0}};
	const FiducialPhantom phantom =
		makeFiducialPhantom(Eigen::Vector3i(60, 56, 36), Eigen::Vector3d(0.5, 0.5, 0.75), markers, 15.0);
	const std::string path = dir.filePath("markers.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*phantom.set, path));

	const QString out = dir.filePath("out");
	const auto run = HostTest::runHost({"run", "Seg.FiducialExtraction", QString::fromStdString(path), "--out", out});
	ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
	const QStringList written = QDir(out).entryList({"*.ply"});
	ASSERT_EQ(written.size(), 1);
	const auto points = readPlyPoints(QDir(out).filePath(written[0]).toStdString());
	ASSERT_EQ(points.size(), markers.size());

	// The markers where the file puts them in the world.
	auto loaded = ImageFileIO::read(path);
	ASSERT_TRUE(loaded);
	const SharedImage* image = loaded.value()->get(0);
	for (const Marker& m : markers)
	{
		// Pixel coordinates link the two images: the phantom gives the marker's pixel position,
		// and the image read back turns it into world coordinates, which need not equal the
		// phantom's own.
		const Eigen::Vector3d expected = image->pixelToWorld(phantom.image->worldToPixel(m.center));
		// The order of the points is not assumed, so each marker looks for its nearest one. The
		// limit of 0.05 mm is a tenth of the smallest voxel side.
		double nearest = 1e9;
		for (const auto& p : points)
			nearest = std::min(nearest, (p - expected).norm());
		EXPECT_LT(nearest, 0.05);
	}
}

TEST(FiducialHost, SizesBeyondTheImageAreRefused)
{
	// The volume spans 40 × 30 × 24 mm: a region or a marker larger than 40 mm fits nowhere.
	// Sizes like these would overflow the region's side or the template's: they are refused.
	QTemporaryDir dir;
	const FiducialPhantom phantom = makeFiducialPhantom(Eigen::Vector3i(40, 30, 24), Eigen::Vector3d(1.0, 1.0, 1.0),
														{{{0.2, -0.4, 0.3}, 3.0}}, 15.0);
	const std::string path = dir.filePath("marker.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*phantom.set, path));
	for (const char* setting : {"roiSize=100000", "diameter=1e12"})
	{
		const auto run = HostTest::runHost({"run", "Seg.FiducialExtraction", QString::fromStdString(path), "--set",
											setting, "--out", dir.filePath("out")});
		EXPECT_NE(run.exitCode, 0) << setting;
		EXPECT_NE(run.exitCode, -1) << setting << ": " << run.err; // refused, not crashed
		// The message must name the setting, which is the text before the equals sign, as
		// "roiSize" in "roiSize=100000".
		EXPECT_NE(run.err.find(std::string(setting).substr(0, std::string(setting).find('='))), std::string::npos)
			<< run.err;
		// It must also give the limit, 40 mm from 40 voxels of 1 mm; neither setting contains
		// these digits itself.
		EXPECT_NE(run.err.find("40"), std::string::npos) << run.err;
	}
}
