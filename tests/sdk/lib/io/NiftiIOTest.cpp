#include "sdk/lib/io/NiftiIO.h"
#include "sdk/lib/image/GridGeometry.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/PatternFrame.h"
#include "tests/support/SampleData.h"
#include "tests/support/UserLocale.h"

#include <Eigen/Geometry>
#include <QTemporaryDir>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

using namespace Quorvane;

namespace
{
	std::shared_ptr<SharedImage> niftiPatternFrame(const ImageDescriptor& desc, unsigned seed)
	{
		auto mem = MemImage::create(desc);
		for (std::size_t i = 0; i < mem->elementCount(); ++i)
		{
			seed = seed * 1103515245u + 12345u;
			mem->setValueAt(i, double((seed >> 16) % 251) - 100.0);
		}
		return std::make_shared<SharedImage>(std::move(mem));
	}

	Eigen::Matrix4d niftiPosedMatrix()
	{
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topLeftCorner<3, 3>() =
		    Eigen::AngleAxisd(-0.7, Eigen::Vector3d(3, -1, 2).normalized()).toRotationMatrix();
		toWorld.topRightCorner<3, 1>() = Eigen::Vector3d(-20, 4.5, 11);
		return toWorld.inverse();
	}
} // namespace

TEST(NiftiIO, SampleVolumeLoadsWithItsHeaderValues)
{
	if (!std::filesystem::exists(TestSupport::sampleDataDir))
		GTEST_SKIP() << "sample data not installed";
	// Header: dim 128 128 62, datatype 4 (int16), sform rows (-2 0 0 0) (0 0 3 -254) (0 2 0 0).
	auto r = NiftiIO::read(TestSupport::sampleDataDir / "KmeansTest_T1UCharRaw.nii.gz");
	ASSERT_TRUE(r) << r.error();
	const SharedImageSet& set = *r.value();
	ASSERT_EQ(set.size(), 1);
	EXPECT_EQ(set.name(), "KmeansTest_T1UCharRaw");
	const SharedImage& img = *set.get(0);
	EXPECT_EQ(img.descriptor().dimensions(), Eigen::Vector3i(128, 128, 62));
	EXPECT_EQ(img.descriptor().pixelType, PixelType::Short);
	EXPECT_EQ(img.descriptor().spacing, Eigen::Vector3d(2, 2, 3));
	EXPECT_EQ(img.descriptor().scale, 1.0);
	EXPECT_EQ(img.descriptor().shift, 0.0);
	// The same places in LPS (x and y negated).
	EXPECT_TRUE(img.pixelToWorld({0, 0, 0}).isApprox(Eigen::Vector3d(0, 254, 0), 1e-9));
	EXPECT_TRUE(img.pixelToWorld({1, 0, 0}).isApprox(Eigen::Vector3d(2, 254, 0), 1e-9));
	EXPECT_TRUE(img.pixelToWorld({0, 1, 0}).isApprox(Eigen::Vector3d(0, 254, 2), 1e-9));
	EXPECT_TRUE(img.pixelToWorld({0, 0, 1}).isApprox(Eigen::Vector3d(0, 251, 0), 1e-9));
	double min = 0, max = 0;
	img.mem()->getRange(min, max);
	EXPECT_GE(min, 0.0);
	EXPECT_GT(max, 0.0);
}

TEST(NiftiIO, EveryElementTypeRoundTrips)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort,
	                           PixelType::Int,  PixelType::UInt,  PixelType::Float, PixelType::Double};
	struct Shape
	{
		int width, height, slices, channels, frames;
	};
	const Shape shapes[] = {{5, 4, 3, 1, 1}, {6, 2, 1, 1, 1}, {3, 2, 2, 1, 3}, {3, 4, 2, 3, 2}};
	unsigned seed = 7;
	for (PixelType type : types)
		for (const Shape& s : shapes)
			for (const char* ext : {".nii", ".nii.gz"})
			{
				ImageDescriptor desc(type, s.width, s.height, s.slices, s.channels);
				desc.setSpacing({0.75, 1.5, 2.25}, true);
				if (type == PixelType::Short)
				{
					desc.shift = 1024;
					desc.scale = 0.5;
				}
				SharedImageSet set;
				for (int f = 0; f < s.frames; ++f)
					set.add(niftiPatternFrame(desc, ++seed), niftiPosedMatrix());
				const std::filesystem::path path =
				    root / (std::string(Utils::pixelTypeName(type)) + "-" + std::to_string(seed) + ext);
				ASSERT_TRUE(NiftiIO::write(set, path)) << path;
				auto back = NiftiIO::read(path);
				ASSERT_TRUE(back) << back.error();
				SCOPED_TRACE(path.string());
				ASSERT_EQ(back.value()->size(), s.frames);
				for (int f = 0; f < s.frames; ++f)
				{
					const ImageDescriptor d = back.value()->get(f)->descriptor();
					EXPECT_EQ(d.pixelType, type);
					EXPECT_EQ(d.dimensions(), desc.dimensions());
					EXPECT_EQ(d.channels, desc.channels);
					EXPECT_TRUE(d.spacing.isApprox(desc.spacing, 1e-6)) << d.spacing.transpose();
					EXPECT_DOUBLE_EQ(d.shift, desc.shift);
					EXPECT_DOUBLE_EQ(d.scale, desc.scale);
					EXPECT_TRUE(back.value()->matrix(f).isApprox(set.matrix(f), 1e-5));
					EXPECT_EQ(std::memcmp(back.value()->mem(f)->pointer(), set.mem(f)->pointer(), desc.byteSize()), 0);
				}
			}
}

TEST(NiftiIO, RefusesBrokenFilesAndUnwritableTargets)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	SharedImageSet set(niftiPatternFrame(ImageDescriptor(PixelType::Float, 8, 8, 8), 1));
	ASSERT_TRUE(NiftiIO::write(set, root / "whole.nii"));
	const auto size = std::filesystem::file_size(root / "whole.nii");

	// Truncated data, a header that is cut short, and no NIfTI at all.
	std::filesystem::copy_file(root / "whole.nii", root / "short.nii");
	std::filesystem::resize_file(root / "short.nii", size - 100);
	std::filesystem::copy_file(root / "whole.nii", root / "header.nii");
	std::filesystem::resize_file(root / "header.nii", 200);
	std::ofstream(root / "text.nii") << "not an image";
	for (const char* name : {"short.nii", "header.nii", "text.nii", "missing.nii"})
	{
		Log::Capture capture(Log::Error);
		auto r = NiftiIO::read(root / name);
		EXPECT_FALSE(r) << name;
		EXPECT_TRUE(capture.contains(r.error(), Log::Error)) << name;
	}

	// A header claiming far more than any file holds is refused before it is allocated.
	std::string bytes(size, '\0');
	std::ifstream(root / "whole.nii", std::ios::binary).read(bytes.data(), std::streamsize(size));
	const std::int16_t huge[4] = {3, 2000, 2000, 2000};
	std::memcpy(bytes.data() + 40, huge, sizeof(huge));
	std::ofstream(root / "huge.nii", std::ios::binary) << bytes;
	auto huge_ = NiftiIO::read(root / "huge.nii");
	ASSERT_FALSE(huge_);
	EXPECT_NE(huge_.error().find("truncated"), std::string::npos) << huge_.error();

	EXPECT_FALSE(NiftiIO::write(set, root / "no-folder" / "x.nii"));
	EXPECT_FALSE(NiftiIO::write(SharedImageSet(), root / "empty.nii"));
	EXPECT_FALSE(std::filesystem::exists(root / "empty.nii"));
}

namespace
{
	std::string readAll(const std::filesystem::path& path)
	{
		gzFile in = gzopen(path.c_str(), "rb");
		std::string bytes;
		char buffer[4096];
		for (int n; in && (n = gzread(in, buffer, sizeof(buffer))) > 0;)
			bytes.append(buffer, std::size_t(n));
		if (in)
			gzclose(in);
		return bytes;
	}

	void writeAll(const std::filesystem::path& path, const std::string& bytes)
	{
		if (path.extension() == ".gz")
		{
			gzFile out = gzopen(path.c_str(), "wb");
			gzwrite(out, bytes.data(), unsigned(bytes.size()));
			gzclose(out);
		}
		else
			std::ofstream(path, std::ios::binary) << bytes;
	}

	template <typename T> void put(std::string& bytes, std::size_t offset, T value)
	{
		std::memcpy(bytes.data() + offset, &value, sizeof(T));
	}
} // namespace

// The true values (stored / scale - shift) come back from a written file, to a float's rounding
// where NIfTI-1 holds the scaling; a slope or intercept beyond a float's range, or so small that a
// float holds it with fewer digits, is written in NIfTI-2's doubles instead of as 0, an infinity
// or another number.
TEST(NiftiIO, ValueScalingsRoundTripToTheirTrueValues)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	struct Row
	{
		const char* what;
		PixelType type;
		double scale, shift;
		int version; // of the file written
	};
	const Row rows[] = {
	    {"CT in int16", PixelType::Short, 0.5, 1024, 1},
	    {"a third, float rounding", PixelType::Short, 1.0 / 3.0, -7.25, 1},
	    {"slope 1e31", PixelType::Float, 1e-31, 0, 1},
	    {"slope 1e-198 (doubles beyond the float range)", PixelType::Double, 1e198, 0, 2},
	    {"slope 1e40", PixelType::Short, 1e-40, 0, 2},
	    {"slope 1e-40, below a float's normal range", PixelType::Int, 1e40, 0, 2},
	    {"intercept -1e39", PixelType::Short, 1, 1e39, 2},
	};
	for (const Row& row : rows)
		for (const char* ext : {".nii", ".nii.gz"})
		{
			SCOPED_TRACE(std::string(row.what) + ext);
			ImageDescriptor desc(row.type, 4, 3, 2);
			desc.scale = row.scale;
			desc.shift = row.shift;
			auto mem = MemImage::create(desc);
			for (std::size_t i = 0; i < mem->elementCount(); ++i)
				mem->setValueAt(i, double(i) + 1.0);
			const SharedImageSet set(std::make_shared<SharedImage>(std::move(mem)));
			const auto path = root / (std::string("scaled") + ext);
			const IoStatus written = NiftiIO::write(set, path);
			// Every row is checked, also after one that fails.
			if (!written)
			{
				ADD_FAILURE() << written.error();
				continue;
			}
			EXPECT_EQ(readAll(path).substr(row.version == 1 ? 344 : 4, 3), row.version == 1 ? "n+1" : "n+2");
			auto back = NiftiIO::read(path);
			if (!back)
			{
				ADD_FAILURE() << back.error();
				continue;
			}
			const MemImage& image = *back.value()->mem(0);
			for (std::size_t i = 0; i < image.elementCount(); ++i)
			{
				const double expected = (double(i) + 1.0) / row.scale - row.shift;
				const double got = image.descriptor().storageToOriginal(image.valueAt(i));
				EXPECT_NEAR(got, expected, 1e-6 * std::abs(expected)) << "voxel " << i;
			}
		}
}

TEST(NiftiIO, RefusesHeadersTheLibraryWouldRepair)
{
	// Byte offsets of the NIfTI-1 header fields: dim 40, pixdim 76, vox_offset 108, qform_code 252,
	// sform_code 254, quatern_b 256, srow_x 280, srow_y 296, srow_z 312.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	SharedImageSet set(TestSupport::patternFrame(ImageDescriptor(PixelType::Short, 6, 5, 4), 3));
	const float nan = std::numeric_limits<float>::quiet_NaN();
	auto noTransform = [](std::string& b)
	{
		put<std::int16_t>(b, 252, 0);
		put<std::int16_t>(b, 254, 0);
	};
	struct Case
	{
		const char* what;
		std::function<void(std::string&)> patch;
		const char* message;
	};
	const Case cases[] = {
	    {"vox_offset 0", [&](std::string& b) { put<float>(b, 108, 0.f); }, "vox_offset"},
	    {"vox_offset negative", [&](std::string& b) { put<float>(b, 108, -16.f); }, "vox_offset"},
	    {"vox_offset NaN", [&](std::string& b) { put<float>(b, 108, nan); }, "vox_offset"},
	    {"vox_offset inside the header", [&](std::string& b) { put<float>(b, 108, 348.f); }, "vox_offset"},
	    {"vox_offset 2e9", [&](std::string& b) { put<float>(b, 108, 2e9f); }, "vox_offset"},
	    {"vox_offset 3e9", [&](std::string& b) { put<float>(b, 108, 3e9f); }, "vox_offset"},
	    {"vox_offset 1e30", [&](std::string& b) { put<float>(b, 108, 1e30f); }, "vox_offset"},
	    {"vox_offset infinite", [&](std::string& b) { put<float>(b, 108, std::numeric_limits<float>::infinity()); },
	     "vox_offset"},
	    {"vox_offset not a whole byte", [&](std::string& b) { put<float>(b, 108, 352.5f); }, "vox_offset"},
	    {"vox_offset past the data", [&](std::string& b) { put<float>(b, 108, 356.f); }, "truncated"},
	    {"dim[1] 0", [&](std::string& b) { put<std::int16_t>(b, 42, 0); }, "dim[1]"},
	    {"dim[3] negative", [&](std::string& b) { put<std::int16_t>(b, 46, -4); }, "dim[3]"},
	    {"bitpix not the data type's", [&](std::string& b) { put<std::int16_t>(b, 72, 8); }, "bitpix"},
	    {"data type float32 with int16's bitpix", [&](std::string& b) { put<std::int16_t>(b, 70, 16); }, "bitpix"},
	    {"data type unknown", [&](std::string& b) { put<std::int16_t>(b, 70, 9999); }, "data type"},
	    {"scl_slope NaN", [&](std::string& b) { put<float>(b, 112, nan); }, "scl_slope"},
	    {"scl_slope infinite", [&](std::string& b) { put<float>(b, 112, -std::numeric_limits<float>::infinity()); },
	     "scl_slope"},
	    {"scl_inter infinite",
	     [&](std::string& b)
	     {
		     put<float>(b, 112, 2.f);
		     put<float>(b, 116, std::numeric_limits<float>::infinity());
	     },
	     "scl_inter"},
	    {"scl_inter NaN", [&](std::string& b) { put<float>(b, 112, -1.f); put<float>(b, 116, nan); }, "scl_inter"},
	    {"infinite voxel size beside an sform", [&](std::string& b) { put<float>(b, 88, std::numeric_limits<float>::infinity()); },
	     "pixdim[3]"},
	    {"negative voxel size without transform",
	     [&](std::string& b)
	     {
		     noTransform(b);
		     put<float>(b, 80, -1.5f);
	     },
	     "pixdim[1]"},
	    {"negative voxel size with a qform",
	     [&](std::string& b)
	     {
		     put<std::int16_t>(b, 254, 0);
		     put<float>(b, 84, -2.f);
	     },
	     "pixdim[2]"},
	    {"dim[0] 0", [&](std::string& b) { put<std::int16_t>(b, 40, 0); }, "dim[0]"},
	    {"dim[0] 8", [&](std::string& b) { put<std::int16_t>(b, 40, 8); }, "dim[0]"},
	    {"sform with NaN", [&](std::string& b) { put<float>(b, 280, nan); }, "sform"},
	    {"singular sform",
	     [&](std::string& b)
	     {
		     b.replace(296, 12, b.substr(280, 12));
		     b.replace(312, 12, b.substr(280, 12));
	     },
	     "singular"},
	    {"NaN voxel size without transform",
	     [&](std::string& b)
	     {
		     noTransform(b);
		     put<float>(b, 80, nan);
	     },
	     "pixdim[1]"},
	    {"zero voxel size without transform",
	     [&](std::string& b)
	     {
		     noTransform(b);
		     put<float>(b, 84, 0.f);
	     },
	     "pixdim[2]"},
	    {"qform with NaN",
	     [&](std::string& b)
	     {
		     put<std::int16_t>(b, 254, 0);
		     put<float>(b, 256, nan);
	     },
	     "qform"},
	};
	for (const char* ext : {".nii", ".nii.gz"})
	{
		const auto original = root / (std::string("good") + ext);
		ASSERT_TRUE(NiftiIO::write(set, original));
		const std::string good = readAll(original);
		ASSERT_GT(good.size(), 352u);
		for (const Case& c : cases)
		{
			std::string bytes = good;
			c.patch(bytes);
			const auto path = root / (std::string("bad") + ext);
			writeAll(path, bytes);
			Log::Capture capture(Log::Error);
			auto r = NiftiIO::read(path);
			ASSERT_FALSE(r) << c.what << ext;
			EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ext << ": " << r.error();
		}
		// Without transforms the voxel size alone places the grid (x and y mirrored into LPS).
		std::string bytes = good;
		noTransform(bytes);
		put<float>(bytes, 80, 0.5f);
		put<float>(bytes, 84, 2.f);
		put<float>(bytes, 88, 3.f);
		const auto path = root / (std::string("plain") + ext);
		writeAll(path, bytes);
		auto plain = NiftiIO::read(path);
		ASSERT_TRUE(plain) << plain.error();
		EXPECT_EQ(plain.value()->get(0)->spacing(), Eigen::Vector3d(0.5, 2, 3));
		EXPECT_EQ(plain.value()->mem(0)->value(5, 4, 3), set.mem(0)->value(5, 4, 3));
	}
}

TEST(NiftiIO, RefusesNifti2HeadersWithNumbersOutOfRange)
{
	// The same checks on the NIfTI-2 layout, written for a row of 32768 voxels: datatype 12,
	// bitpix 14, dim 16, pixdim 104, vox_offset 168, scl_slope 176, scl_inter 184, qform_code 344,
	// sform_code 348.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	SharedImageSet set(niftiPatternFrame(ImageDescriptor(PixelType::Byte, 32768, 1, 1), 5));
	const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		const char* what;
		std::function<void(std::string&)> patch;
		const char* message;
	};
	const Case cases[] = {
	    {"vox_offset inside the header", [](std::string& b) { put<std::int64_t>(b, 168, 540); }, "vox_offset"},
	    {"vox_offset 3e9", [](std::string& b) { put<std::int64_t>(b, 168, 3000000000); }, "vox_offset"},
	    {"vox_offset negative", [](std::string& b) { put<std::int64_t>(b, 168, -1); }, "vox_offset"},
	    {"dim[1] 0", [](std::string& b) { put<std::int64_t>(b, 24, 0); }, "dim[1]"},
	    {"bitpix not the data type's", [](std::string& b) { put<std::int16_t>(b, 14, 16); }, "bitpix"},
	    {"scl_slope NaN", [&](std::string& b) { put<double>(b, 176, nan); }, "scl_slope"},
	    {"scl_slope without an inverse", [](std::string& b) { put<double>(b, 176, 1e-320); }, "scl_slope"},
	    {"scl_inter infinite",
	     [&](std::string& b)
	     {
		     put<double>(b, 176, 1.0);
		     put<double>(b, 184, -inf);
	     },
	     "scl_inter"},
	    {"negative voxel size without transform",
	     [](std::string& b)
	     {
		     put<std::int32_t>(b, 344, 0);
		     put<std::int32_t>(b, 348, 0);
		     put<double>(b, 112, -1.0);
	     },
	     "pixdim[1]"},
	};
	for (const char* ext : {".nii", ".nii.gz"})
	{
		const auto original = root / (std::string("good") + ext);
		ASSERT_TRUE(NiftiIO::write(set, original));
		const std::string good = readAll(original);
		std::int32_t headerSize = 0;
		std::memcpy(&headerSize, good.data(), sizeof headerSize);
		ASSERT_EQ(headerSize, 540);
		ASSERT_TRUE(NiftiIO::read(original)) << ext;
		for (const Case& c : cases)
		{
			std::string bytes = good;
			c.patch(bytes);
			const auto path = root / (std::string("bad") + ext);
			writeAll(path, bytes);
			Log::Capture capture(Log::Error);
			auto r = NiftiIO::read(path);
			ASSERT_FALSE(r) << c.what << ext;
			EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ext << ": " << r.error();
		}
	}
}

TEST(NiftiIO, ExtensionsAreRecognisedInEverySpelling)
{
	// The same image written and read under every spelling of ".nii" and ".nii.gz": the names
	// ending in ".gz" (in any case) hold gzip data, the others the plain header; each reads back
	// whole, named without its extension.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	SharedImageSet set(niftiPatternFrame(ImageDescriptor(PixelType::Short, 6, 5, 4), 7));
	for (const char* name : {"a.nii", "b.NII", "c.Nii", "d.nIi", "e.nii.gz", "f.NII.GZ", "g.Nii.Gz", "h.nii.GZ",
							 "i.NII.gz", "j.nIi.gZ"})
	{
		const auto path = root / name;
		ASSERT_TRUE(ImageFileIO::write(set, path)) << name;
		std::ifstream in(path, std::ios::binary);
		unsigned char magic[2] = {};
		in.read(reinterpret_cast<char*>(magic), 2);
		const bool gzip = magic[0] == 0x1f && magic[1] == 0x8b;
		const std::string lower = QString(name).toLower().toStdString();
		EXPECT_EQ(gzip, lower.ends_with(".gz")) << name;
		auto read = ImageFileIO::read(path);
		ASSERT_TRUE(read) << name << ": " << read.error();
		EXPECT_EQ(read.value()->name(), std::string(name).substr(0, 1)) << name;
		const MemImage* back = read.value()->mem(0);
		ASSERT_EQ(back->elementCount(), set.mem(0)->elementCount()) << name;
		for (std::size_t i = 0; i < back->elementCount(); ++i)
			ASSERT_EQ(back->valueAt(i), set.mem(0)->valueAt(i)) << name << " element " << i;
	}
}

// Gzip data that are damaged are refused as damaged, not as cut short: a wrong checksum at the
// end of a small file (whose header read meets it) and of a large one (whose data read does), and
// a broken block; a file that really ends early still says so.
TEST(NiftiIO, DamagedGzipDataAreCalledDamaged)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	auto fileBytes = [](const std::filesystem::path& path) {
		std::string bytes(std::filesystem::file_size(path), '\0');
		std::ifstream(path, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
		return bytes;
	};
	SharedImageSet small(niftiPatternFrame(ImageDescriptor(PixelType::UByte, 4, 4, 1), 1));
	SharedImageSet large(niftiPatternFrame(ImageDescriptor(PixelType::Float, 32, 32, 32), 2));
	ASSERT_TRUE(NiftiIO::write(small, root / "small.nii.gz"));
	ASSERT_TRUE(NiftiIO::write(large, root / "large.nii.gz"));
	struct Case
	{
		const char* name;
		const char* from;
		std::function<void(std::string&)> damage;
		const char* message;
	};
	// The gzip trailer: the CRC-32 of the data, then their length, four bytes each.
	auto flipCrc = [](std::string& b) { b[b.size() - 8] = char(b[b.size() - 8] ^ 0x01); };
	const Case cases[] = {
	    {"small, wrong checksum", "small.nii.gz", flipCrc, "damaged"},
	    {"large, wrong checksum", "large.nii.gz", flipCrc, "damaged"},
	    {"large, broken block", "large.nii.gz", [](std::string& b) { std::memset(b.data() + b.size() / 2, 0xff, 64); },
	     "damaged"},
	    {"large, cut short", "large.nii.gz", [](std::string& b) { b.resize(b.size() / 2); }, "truncated"},
	};
	for (const Case& c : cases)
	{
		std::string bytes = fileBytes(root / c.from);
		c.damage(bytes);
		const auto path = root / (std::string(c.name) + ".nii.gz");
		std::ofstream(path, std::ios::binary) << bytes;
		Log::Capture capture(Log::Error);
		auto r = NiftiIO::read(path);
		ASSERT_FALSE(r) << c.name;
		EXPECT_NE(r.error().find(c.message), std::string::npos) << c.name << ": " << r.error();
	}
}

// A gzip file is one or more members one after the other: members after the first are read as
// the rest of the file, and bytes after the last member that start no other one (zlib drops them
// silently) load with a warning that names them. Each file holds the same image.
TEST(NiftiIO, GzipMembersAreReadAndBytesAfterThemNamed)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	SharedImageSet set(niftiPatternFrame(ImageDescriptor(PixelType::Short, 9, 7, 5), 4));
	ASSERT_TRUE(NiftiIO::write(set, root / "plain.nii"));
	const std::string plain = readAll(root / "plain.nii");
	const auto member = [](const std::string& bytes)
	{
		// A gzip member of `bytes` as the gzip tool writes one (zlib's deflate with a gzip wrapper).
		z_stream zs{};
		EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
		std::string packed(deflateBound(&zs, uLong(bytes.size())) + 64, '\0');
		zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
		zs.avail_in = uInt(bytes.size());
		zs.next_out = reinterpret_cast<Bytef*>(packed.data());
		zs.avail_out = uInt(packed.size());
		EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
		packed.resize(zs.total_out);
		deflateEnd(&zs);
		return packed;
	};
	const std::string whole = member(plain);
	// An image whose members are longer than the pieces a reader takes in at a time.
	SharedImageSet largeSet(niftiPatternFrame(ImageDescriptor(PixelType::Short, 64, 64, 40), 5));
	ASSERT_TRUE(NiftiIO::write(largeSet, root / "large.nii"));
	const std::string large = readAll(root / "large.nii");
	struct Case
	{
		const char* what;
		std::string bytes;
		std::int64_t ignored; ///< bytes after the last member the warning names; 0 for none
		const SharedImageSet* image = nullptr; ///< the image the file holds, when not `set`
	};
	const Case cases[] = {
	    {"one member", whole, 0},
	    {"two members split inside the header", member(plain.substr(0, 100)) + member(plain.substr(100)), 0},
	    {"two members split inside the data", member(plain.substr(0, 500)) + member(plain.substr(500)), 0},
	    {"three members, the last empty", member(plain.substr(0, 500)) + member(plain.substr(500)) + member(""), 0},
	    {"text after the member", whole + "JUNKJUNKJUNK", 12},
	    {"zeros after the member", whole + std::string(16, '\0'), 16},
	    {"one byte of a member's magic after it", whole + "\x1f", 1},
	    {"text after the second member", member(plain.substr(0, 500)) + member(plain.substr(500)) + "tail", 4},
	    {"a whole NIfTI file after the member", whole + plain, std::int64_t(plain.size())},
	    {"a large image in three members",
	     member(large.substr(0, 70000)) + member(large.substr(70000, 150000)) + member(large.substr(220000)), 0, &largeSet},
	    {"a large image in two members, text after them",
	     member(large.substr(0, 150000)) + member(large.substr(150000)) + "tail", 4, &largeSet},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const auto path = root / "members.nii.gz";
		std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
		Log::Capture capture(Log::Warning);
		auto r = NiftiIO::read(path);
		ASSERT_TRUE(r) << r.error();
		const MemImage* back = r.value()->mem(0);
		const MemImage* written = (c.image ? c.image : &set)->mem(0);
		ASSERT_NE(back, nullptr);
		ASSERT_EQ(back->elementCount(), written->elementCount());
		for (std::size_t i = 0; i < back->elementCount(); ++i)
			ASSERT_EQ(back->valueAt(i), written->valueAt(i)) << "voxel " << i;
		const std::string warning = fmt::format("has {} bytes after its gzip data", c.ignored);
		if (c.ignored > 0)
			EXPECT_TRUE(capture.contains(warning, Log::Warning)) << warning;
		else
			EXPECT_FALSE(capture.contains("after its gzip data", Log::Warning));
	}
}

// A bit flipped in the last symbols of the compressed data changes the last voxels and may
// swallow the checksum, so that the stream never ends: zlib then reports a plain early end. Every
// byte and bit near the end of a 960-voxel file: each damaged file is refused or loads the very
// voxels written, none loads other values.
TEST(NiftiIO, DamageNearTheGzipStreamEndNeverLoadsOtherVoxels)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	SharedImageSet set(niftiPatternFrame(ImageDescriptor(PixelType::UByte, 16, 12, 5), 3));
	ASSERT_TRUE(NiftiIO::write(set, root / "sound.nii.gz"));
	std::string bytes(std::filesystem::file_size(root / "sound.nii.gz"), '\0');
	std::ifstream(root / "sound.nii.gz", std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
	const MemImage& written = *set.mem(0);
	const auto sameVoxels = [&](const SharedImageSet& read)
	{
		const MemImage* back = read.mem(0);
		if (!back || back->elementCount() != written.elementCount())
			return false;
		for (std::size_t i = 0; i < back->elementCount(); ++i)
			if (back->valueAt(i) != written.valueAt(i))
				return false;
		return true;
	};
	auto sound = NiftiIO::read(root / "sound.nii.gz");
	ASSERT_TRUE(sound) << sound.error();
	ASSERT_TRUE(sameVoxels(*sound.value()));

	// The last 40 bytes: the end of the deflate data and the gzip trailer (CRC-32 and length).
	int wrong = 0, refused = 0;
	std::string firstWrong;
	for (std::size_t at = bytes.size() - 40; at < bytes.size(); ++at)
		for (int bit = 0; bit < 8; ++bit)
		{
			std::string damaged = bytes;
			damaged[at] = char(damaged[at] ^ (1 << bit));
			const auto path = root / "damaged.nii.gz";
			std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
			Log::Capture capture(Log::Error);
			auto r = NiftiIO::read(path);
			if (!r)
				++refused;
			else if (!sameVoxels(*r.value()))
			{
				if (firstWrong.empty())
					firstWrong = "byte " + std::to_string(bytes.size() - at) + " before the end, bit " + std::to_string(bit);
				++wrong;
			}
		}
	EXPECT_EQ(wrong, 0) << "damaged files loaded with other voxels, first at " << firstWrong;
	EXPECT_GT(refused, 0);
}

// Extensions are recognised in any case also where the user's locale folds letters otherwise
// (Turkish: "I" is the capital of a dotless i).
TEST(NiftiIO, CapitalExtensionsAreRecognisedInEveryLocale)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	SharedImageSet set(niftiPatternFrame(ImageDescriptor(PixelType::Short, 4, 3, 2), 5));
	ASSERT_TRUE(NiftiIO::write(set, root / "brain.nii.gz"));
	std::filesystem::copy_file(root / "brain.nii.gz", root / "brain.NII.GZ");
	ASSERT_TRUE(NiftiIO::write(set, root / "plain.nii"));
	std::filesystem::copy_file(root / "plain.nii", root / "plain.NII");
	const auto missing = TestSupport::inEveryLocale(
		[&](const std::string& locale)
		{
			for (const char* name : {"brain.nii.gz", "brain.NII.GZ", "plain.nii", "plain.NII"})
			{
				EXPECT_EQ(ImageFileIO::formatOf(root / name), ImageFileIO::Format::Nifti) << locale << ", " << name;
				auto r = ImageFileIO::read(root / name);
				ASSERT_TRUE(r) << locale << ", " << name << ": " << r.error();
				EXPECT_EQ(r.value()->name(), std::string(name).substr(0, 5)) << locale << ", " << name;
			}
			for (const char* name : {"x.MHA", "x.MHD", "x.PNG", "x.Nii.Gz"})
				EXPECT_NE(ImageFileIO::formatOf(name), ImageFileIO::Format::Unknown) << locale << ", " << name;
			EXPECT_EQ(ImageFileIO::formatOf("x.NIIGZ"), ImageFileIO::Format::Unknown) << locale;
		});
	if (!missing.empty())
		GTEST_SKIP() << TestSupport::missingLocales(missing);
}

namespace
{
	/// The LPS world position of every voxel centre a loaded NIfTI image places: its origin and
	/// the step of each grid axis (the columns of `steps`).
	struct NiftiPlacement
	{
		Eigen::Vector3d origin;
		Eigen::Matrix3d steps;
	};

	NiftiPlacement placementOf(const SharedImage& image)
	{
		NiftiPlacement p;
		p.origin = image.pixelToWorld({0, 0, 0});
		for (int axis = 0; axis < 3; ++axis)
			p.steps.col(axis) = image.pixelToWorld(Eigen::Vector3d::Unit(axis)) - p.origin;
		return p;
	}

	double trueMean(const MemImage& mem)
	{
		double sum = 0.0;
		for (std::size_t i = 0; i < mem.elementCount(); ++i)
			sum += mem.descriptor().storageToOriginal(mem.valueAt(i));
		return sum / double(mem.elementCount());
	}

	/// A qform (code 1, no sform) with the quaternion (b, c, d), qfac 1, the voxel size
	/// (0.5, 2, 3) and the offset (-10, 20, 5), in RAS, patched into a NIfTI-1 or NIfTI-2 header.
	std::function<void(std::string&)> qformOnly(int version, double b, double c, double d)
	{
		return [=](std::string& bytes)
		{
			const double values[] = {b, c, d, -10, 20, 5};
			if (version == 1)
			{
				put<std::int16_t>(bytes, 252, 1);
				put<std::int16_t>(bytes, 254, 0);
				for (int i = 0; i < 6; ++i)
					put<float>(bytes, 256 + 4 * std::size_t(i), float(values[i]));
				const float pixdim[] = {1.f, 0.5f, 2.f, 3.f};
				for (int i = 0; i < 4; ++i)
					put<float>(bytes, 76 + 4 * std::size_t(i), pixdim[i]);
			}
			else
			{
				put<std::int32_t>(bytes, 344, 1);
				put<std::int32_t>(bytes, 348, 0);
				for (int i = 0; i < 6; ++i)
					put<double>(bytes, 352 + 8 * std::size_t(i), values[i]);
				const double pixdim[] = {1, 0.5, 2, 3};
				for (int i = 0; i < 4; ++i)
					put<double>(bytes, 104 + 8 * std::size_t(i), pixdim[i]);
			}
		};
	}

	/// Where the qform above places the voxels, for its rotation `r` (RAS), in LPS.
	NiftiPlacement qformPlacement(const Eigen::Matrix3d& r)
	{
		const Eigen::Matrix3d rasToLps = Eigen::Vector3d(-1, -1, 1).asDiagonal();
		return {rasToLps * Eigen::Vector3d(-10, 20, 5), rasToLps * r * Eigen::Vector3d(0.5, 2, 3).asDiagonal()};
	}
} // namespace

// A header is read only with the magic of a single NIfTI file ("n+1\0", or NIfTI-2's
// "n+2\0\r\n\032\n"): a damaged magic would have the library read the older format without value
// scaling and transforms, and a pair's header ("ni1\0") has its image elsewhere. A qform is read
// only when its quaternion (b, c, d) is no longer than 1 beyond a float's rounding: the library
// would scale a longer one into another rotation. Transform codes, a qfac and spatial unit codes
// that the format does not define are refused (the library would guess), and a header cut short
// is said to be one. Beside each, the sound file loads with its true values and placement.
TEST(NiftiIO, RefusesDamagedMagicAndQuaternionsBesideSoundFiles)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();

	// NIfTI-1: int16 stored 0..23, true = stored × 2 + 10 (mean 33); voxel 0 at LPS (-10, 20, 5),
	// voxel size (0.5, 2, 3) along the LPS axes.
	ImageDescriptor desc1(PixelType::Short, 4, 3, 2);
	desc1.setSpacing({0.5, 2, 3}, true);
	desc1.scale = 0.5;
	desc1.shift = -10;
	auto mem1 = MemImage::create(desc1);
	for (std::size_t i = 0; i < mem1->elementCount(); ++i)
		mem1->setValueAt(i, double(i));
	GridGeometry geometry1;
	geometry1.origin = {-10, 20, 5};
	SharedImageSet set1;
	set1.add(std::make_shared<SharedImage>(std::move(mem1)), geometry1.frameMatrix(desc1));
	const NiftiPlacement sound1{{-10, 20, 5}, Eigen::Vector3d(0.5, 2, 3).asDiagonal()};

	// NIfTI-2 (a row of 32768 voxels): int8 alternating 0 and 1 (mean 0.5), voxel 0 at (7, -3, 2).
	ImageDescriptor desc2(PixelType::Byte, 32768, 1, 1);
	desc2.setSpacing({0.25, 1, 1}, true);
	auto mem2 = MemImage::create(desc2);
	for (std::size_t i = 0; i < mem2->elementCount(); ++i)
		mem2->setValueAt(i, double(i % 2));
	GridGeometry geometry2;
	geometry2.origin = {7, -3, 2};
	SharedImageSet set2;
	set2.add(std::make_shared<SharedImage>(std::move(mem2)), geometry2.frameMatrix(desc2));
	const NiftiPlacement sound2{{7, -3, 2}, Eigen::Vector3d(0.25, 1, 1).asDiagonal()};

	struct Row
	{
		std::string what;
		int version;
		std::function<void(std::string&)> patch;
		std::string refusal; // empty: the file loads with `mean` and `placement`
		double mean = 0.0;
		NiftiPlacement placement{};
	};
	const auto refused = [](std::string what, int version, std::function<void(std::string&)> patch, std::string message)
	{ return Row{std::move(what), version, std::move(patch), std::move(message), 0.0, {}}; };
	const auto magic = [](std::size_t offset, std::string value)
	{ return [=](std::string& bytes) { bytes.replace(offset, value.size(), value); }; };
	std::vector<Row> rows = {
	    {"sound NIfTI-1", 1, [](std::string&) {}, "", 33.0, sound1},
	    refused("magic o+1", 1, magic(344, std::string("o+1\0", 4)), "magic is \"o+1\\0\", not the NIfTI-1 magic \"n+1\\0\""),
	    refused("magic n+q", 1, magic(344, std::string("n+q\0", 4)), "magic is \"n+q\\0\""),
	    refused("magic n+1 2", 1, magic(344, std::string("n+1\x02", 4)), "magic is \"n+1\\x02\""),
	    refused("older format (no magic)", 1, magic(344, std::string(4, '\0')), "magic is \"\\0\\0\\0\\0\""),
	    refused("NIfTI-2 magic in a NIfTI-1 header", 1, magic(344, std::string("n+2\0", 4)), "magic"),
	    refused("pair header", 1, magic(344, std::string("ni1\0", 4)), "separate file"),
	    {"sound NIfTI-2", 2, [](std::string&) {}, "", 0.5, sound2},
	    {"NIfTI-2 with the standard line-end check", 2, magic(4, std::string("n+2\0\r\n\032\n", 8)), "", 0.5, sound2},
	    refused("NIfTI-2 pair header", 2, magic(4, std::string("ni2\0\r\n\032\n", 8)), "separate file"),
	    refused("NIfTI-2 magic with its line ends turned into one", 2, magic(4, std::string("n+2\0\n\032\n\0", 8)), "magic"),
	};
	// Every single-bit flip of the magic (and of NIfTI-2's line-end check after it, in its
	// standard form and as the zeros most writers leave).
	struct SoundMagic
	{
		int version;
		std::size_t offset;
		std::string bytes;
		std::size_t from; // the first byte to damage
	};
	const SoundMagic soundMagics[] = {{1, 344, std::string("n+1\0", 4), 0},
	                                  {2, 4, std::string("n+2\0\r\n\032\n", 8), 0},
	                                  {2, 4, std::string("n+2\0\0\0\0\0", 8), 4}};
	for (const SoundMagic& sound : soundMagics)
		for (std::size_t byte = sound.from; byte < sound.bytes.size(); ++byte)
			for (int bit = 0; bit < 8; ++bit)
			{
				std::string damaged = sound.bytes;
				damaged[byte] = char(damaged[byte] ^ (1 << bit));
				rows.push_back(refused(fmt::format("NIfTI-{} magic {} byte {} bit {}", sound.version,
				                                   sound.from ? "with zeros" : "", byte, bit),
				                       sound.version, magic(sound.offset, damaged), "magic"));
			}
	// Quaternions: (0.5, 0.5, 0.5) turns x to y, y to z and z to x; (1, 0, 0) turns half round x;
	// (0.6, 0.8, 0) half round (0.6, 0.8, 0), that is 2 u uᵀ − I.
	Eigen::Matrix3d cycle, halfX, halfU;
	cycle << 0, 0, 1, 1, 0, 0, 0, 1, 0;
	halfX << 1, 0, 0, 0, -1, 0, 0, 0, -1;
	halfU << -0.28, 0.96, 0, 0.96, 0.28, 0, 0, 0, -1;
	const double floatStep = double(std::numeric_limits<float>::epsilon());
	for (int version : {1, 2})
	{
		const std::string v = fmt::format("NIfTI-{} ", version);
		const double mean = version == 1 ? 33.0 : 0.5;
		rows.push_back({v + "qform (0.5, 0.5, 0.5)", version, qformOnly(version, 0.5, 0.5, 0.5), "", mean,
		                qformPlacement(cycle)});
		rows.push_back({v + "qform (1, 0, 0)", version, qformOnly(version, 1, 0, 0), "", mean, qformPlacement(halfX)});
		rows.push_back({v + "qform (0.6, 0.8, 0)", version, qformOnly(version, 0.6, 0.8, 0), "", mean,
		                qformPlacement(halfU)});
		// One float step above 1: b² exceeds 1 by 2.4e-7, within a float's rounding.
		rows.push_back({v + "qform one float step above 1", version, qformOnly(version, 1 + floatStep, 0, 0), "",
		                mean, qformPlacement(halfX)});
		rows.push_back(refused(v + "qform (0.9, 0.9, 0)", version, qformOnly(version, 0.9, 0.9, 0), "qform quaternion"));
		rows.push_back(refused(v + "qform four float steps above 1", version, qformOnly(version, 1 + 4 * floatStep, 0, 0),
		                "qform quaternion"));
		rows.push_back(refused(v + "qform (0.6, 0.6, 0.6)", version, qformOnly(version, 0.6, 0.6, 0.6), "qform quaternion"));
	}
	// An sform places the voxels: the qform beside it is not read.
	rows.push_back({"long quaternion beside an sform", 1,
	                [](std::string& bytes)
	                {
		                put<std::int16_t>(bytes, 252, 1);
		                put<float>(bytes, 256, 0.9f);
		                put<float>(bytes, 260, 0.9f);
	                },
	                "", 33.0, sound1});

	// Transform codes: the format defines 0 to 5; the library would use a transform of any positive
	// code and drop one of a negative code, placing the voxels by their size alone.
	const auto codes = [](int version, int qform, int sform)
	{
		return [=](std::string& bytes)
		{
			if (version == 1)
			{
				put<std::int16_t>(bytes, 252, std::int16_t(qform));
				put<std::int16_t>(bytes, 254, std::int16_t(sform));
			}
			else
			{
				put<std::int32_t>(bytes, 344, qform);
				put<std::int32_t>(bytes, 348, sform);
			}
		};
	};
	rows.push_back({"sform_code 5 (another template)", 1, codes(1, 0, 5), "", 33.0, sound1});
	rows.push_back({"NIfTI-2 sform_code 5", 2, codes(2, 0, 5), "", 0.5, sound2});
	rows.push_back(refused("sform_code 6", 1, codes(1, 0, 6), "sform_code is 6, not a NIfTI transform code"));
	rows.push_back(refused("sform_code 9 beside a qform", 1, codes(1, 1, 9), "sform_code is 9"));
	rows.push_back(refused("sform_code -1 beside a qform", 1, codes(1, 1, -1), "sform_code is -1"));
	rows.push_back(refused("qform_code 9 beside an sform", 1, codes(1, 9, 1), "qform_code is 9"));
	rows.push_back(refused("qform_code -3 alone", 1, codes(1, -3, 0), "qform_code is -3"));
	rows.push_back(refused("NIfTI-2 sform_code 300", 2, codes(2, 0, 300), "sform_code is 300"));
	rows.push_back(refused("NIfTI-2 qform_code -2", 2, codes(2, -2, 1), "qform_code is -2"));
	// qfac (pixdim[0]) of a qform: 1 or -1, and 0 read as 1; the library takes the sign of any other
	// value, other readers take 1.
	const auto qfac = [&](int version, double value)
	{
		return [=](std::string& bytes)
		{
			qformOnly(version, 1, 0, 0)(bytes);
			if (version == 1)
				put<float>(bytes, 76, float(value));
			else
				put<double>(bytes, 104, value);
		};
	};
	const Eigen::Matrix3d flipZ = Eigen::Vector3d(1, 1, -1).asDiagonal();
	for (int version : {1, 2})
	{
		const std::string v = fmt::format("NIfTI-{} ", version);
		const double mean = version == 1 ? 33.0 : 0.5;
		rows.push_back({v + "qfac 0 read as 1", version, qfac(version, 0), "", mean, qformPlacement(halfX)});
		rows.push_back({v + "qfac -1", version, qfac(version, -1), "", mean, qformPlacement(halfX * flipZ)});
		rows.push_back(refused(v + "qfac 0.5", version, qfac(version, 0.5), "qfac (pixdim[0]) is 0.5, not 1 or -1"));
		rows.push_back(refused(v + "qfac -0.5", version, qfac(version, -0.5), "qfac (pixdim[0]) is -0.5"));
		rows.push_back(refused(v + "qfac 2", version, qfac(version, 2), "qfac (pixdim[0]) is 2"));
	}
	// Spatial units (the low three bits of xyzt_units): 0 to 3 are defined (unknown, metre,
	// millimetre, micron); the library reads 4 to 7 as millimetres.
	const auto units = [](int version, int code)
	{
		return [=](std::string& bytes)
		{
			if (version == 1)
				bytes[123] = char(code);
			else
				put<std::int32_t>(bytes, 500, code);
		};
	};
	const auto scaled = [](const NiftiPlacement& p, double factor) { return NiftiPlacement{p.origin * factor, p.steps * factor}; };
	rows.push_back({"micrometres", 1, units(1, 3), "", 33.0, scaled(sound1, 0.001)});
	rows.push_back({"millimetres and seconds", 1, units(1, 2 | 8), "", 33.0, sound1});
	rows.push_back({"NIfTI-2 metres", 2, units(2, 1), "", 0.5, scaled(sound2, 1000)});
	rows.push_back(refused("spatial unit code 5", 1, units(1, 5), "spatial unit code (xyzt_units) is 5"));
	rows.push_back(refused("spatial unit code 7 with seconds", 1, units(1, 7 | 8), "spatial unit code (xyzt_units) is 7"));
	rows.push_back(refused("NIfTI-2 spatial unit code 4", 2, units(2, 4), "spatial unit code (xyzt_units) is 4"));
	// A header cut short is said to be one, not "not a NIfTI header".
	rows.push_back(refused("header cut after 200 bytes", 1, [](std::string& b) { b.resize(200); },
	                       "the header is cut short: only 200 of its 348 bytes are there"));
	rows.push_back(refused("NIfTI-2 header cut after 400 bytes", 2, [](std::string& b) { b.resize(400); },
	                       "the header is cut short: only 400 of its 540 bytes are there"));

	for (const char* ext : {".nii", ".nii.gz"})
	{
		std::string good[2];
		for (int version : {1, 2})
		{
			const auto path = root / fmt::format("good{}{}", version, ext);
			ASSERT_TRUE(NiftiIO::write(version == 1 ? set1 : set2, path));
			good[version - 1] = readAll(path);
		}
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what + ext);
			std::string bytes = good[row.version - 1];
			row.patch(bytes);
			const auto path = root / (std::string("case") + ext);
			writeAll(path, bytes);
			Log::Capture capture(Log::Error);
			auto r = NiftiIO::read(path);
			// Every row is checked, also after one that fails.
			if (!row.refusal.empty())
			{
				EXPECT_FALSE(r) << "loaded";
				if (r)
					continue;
				EXPECT_NE(r.error().find(row.refusal), std::string::npos) << r.error();
				EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
				EXPECT_TRUE(capture.contains(r.error(), Log::Error));
				continue;
			}
			if (!r)
			{
				ADD_FAILURE() << r.error();
				continue;
			}
			const SharedImage& image = *r.value()->get(0);
			EXPECT_DOUBLE_EQ(trueMean(*image.mem()), row.mean);
			const NiftiPlacement p = placementOf(image);
			EXPECT_TRUE(p.origin.isApprox(row.placement.origin, 1e-6)) << p.origin.transpose();
			EXPECT_TRUE(p.steps.isApprox(row.placement.steps, 1e-6)) << p.steps;
		}
	}
}
