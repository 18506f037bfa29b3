/*
 * Checks PLY output against texts and bytes written out by hand. The tests share one three-vertex
 * mesh and pass it with different attributes, an empty vector keeping an attribute out of both
 * header and data. `format` is checked in memory, while `write` goes through a temporary
 * directory, once for a good cloud and twice for arrays that must be refused without leaving a
 * file.
 */
#include "sdk/lib/io/PlyWriter.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

using namespace Quorvane;

namespace
{
	const std::vector<Eigen::Vector3f> triangle = {{0, 0, 0}, {1.5f, 0, 0}, {0, 2, -0.25f}};
	const std::vector<Eigen::Vector3f> normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
	// The alphas 255, 128 and 0 differ, so a fixed alpha or one taken from another vertex shows
	// up.
	const std::vector<std::array<std::uint8_t, 4>> colours = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}};
	const std::vector<Eigen::Vector3i> faces = {{0, 1, 2}};
} // namespace

TEST(PlyWriter, AsciiMeshListsEveryAttribute)
{
	auto text = PlyWriter::format({triangle, normals, colours, faces}, PlyWriter::Encoding::Ascii);
	ASSERT_TRUE(text) << text.error();
	EXPECT_EQ(text.value(), "ply\nformat ascii 1.0\nelement vertex 3\n"
	                        "property float x\nproperty float y\nproperty float z\n"
	                        "property float nx\nproperty float ny\nproperty float nz\n"
	                        "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
	                        "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
	                        "0 0 0 0 0 1 255 0 0 255\n1.5 0 0 0 0 1 0 255 0 128\n0 2 -0.25 0 0 1 0 0 255 0\n"
	                        "3 0 1 2\n");
}

TEST(PlyWriter, BinaryPointCloudHasNoFaceElement)
{
	QTemporaryDir dir;
	const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "cloud.ply";
	// No encoding is given, so the header expected below also pins binary little-endian as the
	// default of `write`.
	ASSERT_TRUE(PlyWriter::write({triangle, {}, colours, {}}, path));
	std::ifstream in(path, std::ios::binary);
	std::stringstream buffer;
	buffer << in.rdbuf();
	const std::string content = buffer.str();
	const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n"
	                           "property float x\nproperty float y\nproperty float z\n"
	                           "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
	                           "end_header\n";
	ASSERT_EQ(content.substr(0, header.size()), header);
	// Without normals a vertex takes 16 bytes, three 4-byte floats and four colour bytes, so 48
	// bytes follow the header and nothing else.
	ASSERT_EQ(content.size(), header.size() + 3 * (12 + 4));
	// Second vertex: x = 1.5f little-endian (00 00 c0 3f), then its colour.
	const char* v1 = content.data() + header.size() + 16;
	float x = 0;
	std::memcpy(&x, v1, 4);
	EXPECT_EQ(x, 1.5f);
	EXPECT_EQ(std::string(v1, 4), std::string("\x00\x00\xc0\x3f", 4));
	// The cast matters where `char` is signed: the byte 255 would compare as -1. Offsets 13 and 15
	// are green and alpha, behind 12 bytes of position.
	EXPECT_EQ(static_cast<unsigned char>(v1[12 + 1]), 255);
	EXPECT_EQ(static_cast<unsigned char>(v1[12 + 3]), 128);
}

TEST(PlyWriter, BinaryMeshEndsWithCountedFaceLists)
{
	auto bytes = PlyWriter::format({triangle, normals, {}, faces}, PlyWriter::Encoding::BinaryLittleEndian);
	ASSERT_TRUE(bytes);
	const std::string& s = bytes.value();
	// A triangle's record is 13 bytes: one for the count, then 3 × 4 for the indices.
	const std::string face = s.substr(s.size() - 13);
	EXPECT_EQ(face, std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 13));
	// 11 is the length of `end_header` with its newline, and 24 the bytes of a vertex with
	// position and normal.
	EXPECT_EQ(s.size(), s.find("end_header\n") + 11 + 3 * 24 + 13);
}

TEST(PlyWriter, RefusesArraysThatDoNotFit)
{
	QTemporaryDir dir;
	const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "bad.ply";
	// Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
	const std::vector<Eigen::Vector3i> outside = {{0, 1, 3}};
	const std::vector<Eigen::Vector3f> twoNormals(normals.begin(), normals.begin() + 2);
	Log::Capture capture(Log::Error);
	EXPECT_FALSE(PlyWriter::write({triangle, {}, {}, outside}, path));
	EXPECT_FALSE(PlyWriter::write({triangle, twoNormals, {}, faces}, path));
	EXPECT_FALSE(std::filesystem::exists(path));
	EXPECT_TRUE(capture.contains("refers to vertex 3", Log::Error));
	EXPECT_TRUE(capture.contains("2 normals for 3 vertices", Log::Error));
}

TEST(PlyWriter, CommentsFollowTheFormatLineOnOneLineEach)
{
	// A line break kept inside a comment would start a header line of its own, `second line`,
	// which is no PLY keyword; a space is expected in its place.
	const std::vector<std::string> comments = {"name Mesh 3", "label 3\nsecond line"};
	PlyGeometry geometry{triangle, {}, {}, {}};
	geometry.comments = comments;
	auto text = PlyWriter::format(geometry, PlyWriter::Encoding::Ascii);
	ASSERT_TRUE(text) << text.error();
	EXPECT_EQ(text.value(), "ply\nformat ascii 1.0\ncomment name Mesh 3\ncomment label 3 second line\n"
	                        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
	                        "0 0 0\n1.5 0 0\n0 2 -0.25\n");
}
