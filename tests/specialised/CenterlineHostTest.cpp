// The host runs the centerline extraction with its points given as a setting, writes the
// centerline as a point cloud, and refuses point texts that are not exactly x y z triples.
#include "../host/HostTestSupport.h"
#include "CenterlineTestVolumes.h"

#include "sdk/lib/io/ImageFileIO.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace Quorvane;

namespace
{
	/// The vertices of a binary little-endian PLY holding float x y z per vertex, as the host
	/// writes point clouds; empty when the file is not that.
	std::vector<Eigen::Vector3d> centerlineHostReadPly(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		const size_t header = bytes.find("end_header\n"), count = bytes.find("element vertex ");
		if (header == std::string::npos || count == std::string::npos ||
			bytes.find("format binary_little_endian") == std::string::npos)
			return {};
		const size_t n = std::stoul(bytes.substr(count + 15));
		const size_t start = header + 11;
		if (bytes.size() < start + n * 12)
			return {};
		std::vector<Eigen::Vector3d> points;
		for (size_t i = 0; i < n; ++i)
		{
			float xyz[3];
			std::memcpy(xyz, bytes.data() + start + i * 12, sizeof(xyz));
			points.emplace_back(xyz[0], xyz[1], xyz[2]);
		}
		return points;
	}

	/// The points as the host reads numbers, whatever the test process's locale (the toolkit's
	/// application object takes the user's, with its decimal comma): "x y z x y z …".
	std::string centerlineHostPointsText(const std::vector<Eigen::Vector3d>& points)
	{
		std::string text;
		for (const Eigen::Vector3d& p : points)
			for (int a = 0; a < 3; ++a)
			{
				char digits[64];
				const auto end = std::to_chars(digits, digits + sizeof(digits), p[a], std::chars_format::fixed, 6).ptr;
				text += (text.empty() ? "" : " ") + std::string(digits, end);
			}
		return text;
	}
}

TEST(CenterlineHost, PointsGivenAsASettingGiveTheCenterlineAsAPointCloud)
{
	QTemporaryDir dir;
	const Testing::CenterlineArc arc;
	const Eigen::Vector3d spacing(0.8, 0.8, 1.6);
	auto volume = Testing::centerlineVolume(arc, spacing);
	const std::string input = dir.filePath("vessel.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*volume, input));
	const std::vector<Eigen::Vector3d> points{arc.at(0.3), arc.at(1.45), arc.at(2.6)};

	const QString out = dir.filePath("centerline");
	auto r = HostTest::runAlgorithm({"Seg.CenterlineExtraction", QString::fromStdString(input), "--set",
									 QString::fromStdString("Points=" + centerlineHostPointsText(points)), "--set",
									 "Minimum LUT=0", "--set", "Maximum LUT=1200", "--set", "Centerline Samples=15",
									 "--out", out});
	ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
	const auto line = centerlineHostReadPly((out + "/output-0-Centerline.ply").toStdString());
	ASSERT_EQ(line.size(), 15u) << r.out;
	// Within the voxel around the true centre curve, from the first point to the last.
	for (const Eigen::Vector3d& p : line)
		EXPECT_LT(arc.distance(p), 0.5 * spacing.norm());
	EXPECT_LT((line.front() - points.front()).norm(), 1.5);
	EXPECT_LT((line.back() - points.back()).norm(), 1.5);
}

TEST(CenterlineHost, PointTextsThatAreNotTriplesAreRefused)
{
	QTemporaryDir dir;
	auto volume = Testing::centerlineVolume(Testing::CenterlineArc(), Eigen::Vector3d(0.8, 0.8, 1.6));
	const std::string input = dir.filePath("vessel.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*volume, input));
	struct Case
	{
		const char* points;
		const char* reason;
	};
	const char* refused = "is not valid for \"Points\": the algorithm did not take it";
	const Case cases[] = {
		// The algorithm's own test covers the other faults of the text.
		{"1 2 3 4 5", refused},
		{"1,2,3 4,5,6", refused},
		// Nothing given: the run itself finds too few points.
		{"", "failed with status"},
	};
	for (const Case& c : cases)
	{
		auto r = HostTest::runAlgorithm({"Seg.CenterlineExtraction", QString::fromStdString(input), "--set",
										 QString("Points=") + c.points, "--out", dir.filePath("out")});
		EXPECT_NE(r.exitCode, 0) << c.points;
		EXPECT_NE((r.out + r.err).find(c.reason), std::string::npos) << c.points << ": " << r.err << r.out;
	}
}
