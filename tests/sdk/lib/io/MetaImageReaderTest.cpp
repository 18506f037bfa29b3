#include "sdk/lib/io/MetaImageReader.h"
#include "tests/support/SampleData.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <tuple>

using namespace Quorvane;

namespace
{
	std::vector<std::byte> bytesOf(const std::string& s)
	{
		std::vector<std::byte> b(s.size());
		if (!s.empty())
			std::memcpy(b.data(), s.data(), s.size());
		return b;
	}

	/// A zlib stream (qCompress puts a 4-byte length in front of one).
	std::string zlibCompress(const std::string& data)
	{
		return qCompress(QByteArray::fromStdString(data)).mid(4).toStdString();
	}

	void writeFile(const std::filesystem::path& path, const std::string& content)
	{
		std::filesystem::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary) << content;
	}

	template <typename T> std::vector<T> valuesOf(const MetaImageContent& c)
	{
		std::vector<T> v(c.data.size() / sizeof(T));
		std::memcpy(v.data(), c.data.data(), v.size() * sizeof(T));
		return v;
	}

	const std::string header2x2 = "NDims = 2\nDimSize = 2 2\n";

	/// Far more than any memory: a reader that takes a whole file of this size cannot succeed.
	constexpr std::uintmax_t twoTiB = std::uintmax_t(2) << 40;

	/// Writes `content` at the end of `path`, after `before` bytes of a hole (no disk is used).
	void writeAfterHole(const std::filesystem::path& path, std::uintmax_t before, const std::string& content)
	{
		writeFile(path, "");
		std::filesystem::resize_file(path, before);
		std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
		file.seekp(std::streamoff(before));
		file << content;
	}

	/// Appends a hole of `bytes` to the file at `path`.
	void appendHole(const std::filesystem::path& path, std::uintmax_t bytes)
	{
		std::filesystem::resize_file(path, std::filesystem::file_size(path) + bytes);
	}

	/// 64 distinct bytes: the data of a 4 x 4 x 4 image of unsigned char.
	std::string pattern64()
	{
		std::string p;
		for (int k = 0; k < 64; ++k)
			p += char(k * 7 + 3);
		return p;
	}

	const std::string header4x4x4 = "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n";
	/// The same 64 bytes as two slices of 32: a LIST of two files names one slice each.
	const std::string header8x4x2 = "NDims = 3\nDimSize = 8 4 2\nElementType = MET_UCHAR\n";
} // namespace

TEST(MetaImageReader, SampleFilesLoadWithTheirHeaderValues)
{
	if (!std::filesystem::exists(TestSupport::sampleDataDir))
		GTEST_SKIP() << "sample data not installed";

	// Separate .raw file, 3D unsigned char.
	auto brain = MetaImageReader::readFile(TestSupport::sampleDataDir / "BrainProtonDensity3Slices.mha");
	ASSERT_TRUE(brain) << brain.error();
	EXPECT_EQ(brain->header.size, (std::vector<std::int64_t>{181, 217, 3}));
	EXPECT_EQ(brain->header.elementType, 5121);
	EXPECT_EQ(brain->header.spacing, (std::vector<double>{1, 1, 1}));
	EXPECT_EQ(brain->data.size(), 181u * 217u * 3u);

	// zlib-compressed separate file with a rotated direction.
	auto rotated = MetaImageReader::readFile(TestSupport::sampleDataDir / "BrainProtonDensitySliceShifted13x17yDirectionPlus30.mhd");
	ASSERT_TRUE(rotated) << rotated.error();
	EXPECT_EQ(rotated->header.size, (std::vector<std::int64_t>{221, 257}));
	EXPECT_TRUE(rotated->header.compressed);
	EXPECT_EQ(rotated->header.direction, (std::vector<double>{0.8660254, 0.5, -0.5, 0.8660254}));
	EXPECT_EQ(rotated->data.size(), 221u * 257u);

	// Compressed LOCAL float data with an offset and spacing.
	auto shape = MetaImageReader::readFile(TestSupport::sampleDataDir / "CorpusCallosumMeanShape.mha");
	ASSERT_TRUE(shape) << shape.error();
	EXPECT_EQ(shape->header.elementType, 5126);
	EXPECT_EQ(shape->header.offset, (std::vector<double>{-57.5, -30.5}));
	EXPECT_EQ(shape->header.spacing, (std::vector<double>{2, 2}));
	EXPECT_EQ(shape->data.size(), 58u * 31u * 4u);

	// Two interleaved float channels, LOCAL.
	auto complex = MetaImageReader::readFile(TestSupport::sampleDataDir / "itkBrainSliceComplex.mha");
	ASSERT_TRUE(complex) << complex.error();
	EXPECT_EQ(complex->header.channels, 2);
	EXPECT_EQ(complex->data.size(), 181u * 217u * 2u * 4u);
}

TEST(MetaImageReader, ConvertsEitherByteOrderToTheMachines)
{
	const std::string msb = header2x2 +
	                        "ElementType = MET_SHORT\nBinaryDataByteOrderMSB = True\nElementDataFile = LOCAL\n" +
	                        std::string("\x01\x02\xff\xfe\x00\x07\x80\x00", 8);
	auto big = MetaImageReader::parse(bytesOf(msb), {});
	ASSERT_TRUE(big) << big.error();
	EXPECT_EQ(valuesOf<std::int16_t>(big.value()), (std::vector<std::int16_t>{0x0102, -2, 7, -32768}));

	const std::string lsb = header2x2 +
	                        "ElementType = MET_USHORT\nElementByteOrderMSB = False\nElementDataFile = LOCAL\n" +
	                        std::string("\x01\x02\xff\xfe\x00\x07\x80\x00", 8);
	auto little = MetaImageReader::parse(bytesOf(lsb), {});
	ASSERT_TRUE(little) << little.error();
	EXPECT_EQ(valuesOf<std::uint16_t>(little.value()), (std::vector<std::uint16_t>{0x0201, 0xfeff, 0x0700, 0x0080}));
}

TEST(MetaImageReader, InflatesCompressedLocalData)
{
	std::string raw;
	for (int i = 0; i < 4; ++i)
	{
		const float f = 0.5f * float(i);
		raw.append(reinterpret_cast<const char*>(&f), 4);
	}
	const std::string packed = zlibCompress(raw);
	for (bool withSize : {true, false})
	{
		std::string file = header2x2 + "ElementType = MET_FLOAT\nCompressedData = True\n";
		if (withSize)
			file += "CompressedDataSize = " + std::to_string(packed.size()) + "\n";
		file += "ElementDataFile = LOCAL\n" + packed;
		auto r = MetaImageReader::parse(bytesOf(file), {});
		ASSERT_TRUE(r) << r.error();
		EXPECT_EQ(valuesOf<float>(r.value()), (std::vector<float>{0.f, 0.5f, 1.f, 1.5f}));
	}
}

namespace
{
	/// `raw` deflated with zlib's `windowBits` (15: a zlib stream, 31: gzip).
	std::string deflateStream(const std::string& raw, int windowBits, int level = Z_DEFAULT_COMPRESSION)
	{
		std::string out;
		z_stream zs{};
		if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
			return out;
		out.resize(deflateBound(&zs, uLong(raw.size())) + 64);
		zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
		zs.avail_in = uInt(raw.size());
		zs.next_out = reinterpret_cast<Bytef*>(out.data());
		zs.avail_out = uInt(out.size());
		deflate(&zs, Z_FINISH);
		out.resize(zs.total_out);
		deflateEnd(&zs);
		return out;
	}

	/// Runs of counting bytes between runs of pseudo-random ones, seeded.
	std::string partlyRandomPattern(std::size_t n, unsigned seed)
	{
		std::string d(n, '\0');
		unsigned s = seed;
		for (std::size_t k = 0; k < n; ++k)
		{
			s = s * 1103515245u + 12345u;
			d[k] = char((k % 37 < 20) ? (k / 3) & 0xff : (s >> 16) & 0x0f);
		}
		return d;
	}

	/// `data` as a zlib stream of stored (uncompressed) blocks of at most 65535 bytes, so that
	/// every byte's place in the stream is known: the checksum is its last 4 bytes.
	std::string storedZlib(const std::string& data)
	{
		std::string s = "\x78\x01";
		for (std::size_t at = 0; at < data.size() || at == 0; at += 65535)
		{
			const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
			s += char(at + n >= data.size() ? 1 : 0);
			s += char(n & 0xff);
			s += char(n >> 8);
			s += char(~n & 0xff);
			s += char((~n >> 8) & 0xff);
			s += data.substr(at, n);
			if (at + n >= data.size())
				break;
		}
		const uLong check = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
		for (int shift = 24; shift >= 0; shift -= 8)
			s += char((check >> shift) & 0xff);
		return s;
	}

	/// The length of the stored stream of `n` bytes.
	std::size_t storedZlibSize(std::size_t n)
	{
		return 2 + n + 5 * std::max<std::size_t>(1, (n + 65534) / 65535) + 4;
	}

	/// The length of the longest image whose stored stream is at most `packed` bytes long.
	std::size_t dataLengthForStoredStream(std::size_t packed)
	{
		std::size_t n = packed;
		while (storedZlibSize(n) > packed)
			--n;
		return n;
	}
}

// Damaged compressed data may inflate without an error and show only at the stream's checksum,
// after the last byte the image needs: the reader checks it, also where the checksum arrives in a
// later read than the image's last byte (the reader takes 1 MiB at a time), and data that end
// before their checksum are refused. Data that carry bytes after the stream still load.
TEST(MetaImageReader, CompressedDataAreCheckedToTheirChecksum)
{
	constexpr std::size_t mebibyte = std::size_t(1) << 20;
	const auto flipped = [](std::string s, std::size_t fromEnd)
	{
		s[s.size() - 1 - fromEnd] = char(s[s.size() - 1 - fromEnd] ^ 0x10);
		return s;
	};
	const auto patterned = [](std::size_t n)
	{
		std::string d(n, '\0');
		for (std::size_t k = 0; k < n; ++k)
			d[k] = char((k * 7 + 3) ^ (k >> 9));
		return d;
	};
	// The same data in a gzip wrapper, whose trailer holds a CRC-32 and the length.
	const auto gzipped = [](const std::string& raw) { return deflateStream(raw, 15 + 16); };
	struct ChecksumCase
	{
		const char* what;
		std::string raw;
		std::string data;
		bool loads;
		/// With CompressedDataSize (counting all of `data`) the file is refused with this instead.
		const char* sizedRefusal = nullptr;
	};
	const std::string small = pattern64();
	// Stored streams of 1 MiB + 2 and 1 MiB + 4 bytes: the checksum straddles the first read's
	// end, or lies wholly in the second read.
	const std::string straddling = patterned(dataLengthForStoredStream(mebibyte + 2));
	const std::string beyond = patterned(dataLengthForStoredStream(mebibyte + 4));
	ASSERT_EQ(storedZlib(straddling).size(), mebibyte + 2);
	ASSERT_EQ(storedZlib(beyond).size(), mebibyte + 4);
	const std::vector<ChecksumCase> cases = {
		{"sound zlib", small, zlibCompress(small), true},
		{"zlib checksum changed", small, flipped(zlibCompress(small), 0), false},
		{"stored block, last image byte changed", small, flipped(storedZlib(small), 4), false},
		{"gzip CRC changed", small, flipped(gzipped(small), 5), false},
		{"gzip length changed", small, flipped(gzipped(small), 0), false},
		{"zlib checksum cut off", small, zlibCompress(small).substr(0, zlibCompress(small).size() - 4), false},
		{"bytes after the stream", small, zlibCompress(small) + "trailing", true, "CompressedDataSize"},
		{"checksum across two reads, sound", straddling, storedZlib(straddling), true},
		{"checksum across two reads, changed", straddling, flipped(storedZlib(straddling), 0), false},
		{"checksum across two reads, last image byte changed", straddling, flipped(storedZlib(straddling), 4), false},
		{"checksum in the next read, changed", beyond, flipped(storedZlib(beyond), 3), false},
		{"checksum in the next read, last image byte changed", beyond, flipped(storedZlib(beyond), 4), false},
	};
	for (const ChecksumCase& c : cases)
		for (const bool withSize : {false, true})
		{
			SCOPED_TRACE(std::string(c.what) + (withSize ? ", with CompressedDataSize" : ""));
			std::string file = "NDims = 2\nDimSize = " + std::to_string(c.raw.size()) +
							   " 1\nElementType = MET_UCHAR\nCompressedData = True\n";
			if (withSize)
				file += "CompressedDataSize = " + std::to_string(c.data.size()) + "\n";
			file += "ElementDataFile = LOCAL\n" + c.data;
			Log::Capture capture(Log::Error);
			auto r = MetaImageReader::parse(bytesOf(file), {});
			const bool sizeRefused = withSize && c.sizedRefusal;
			ASSERT_EQ(bool(r), c.loads && !sizeRefused) << (r ? std::string() : r.error());
			if (r)
				EXPECT_TRUE(valuesOf<char>(r.value()) == std::vector<char>(c.raw.begin(), c.raw.end()));
			else
				EXPECT_NE(r.error().find(sizeRefused ? c.sizedRefusal : "corrupt"), std::string::npos) << r.error();
		}
}

TEST(MetaImageReader, HeaderDetailsAreNormalised)
{
	// A negative spacing flips the axis direction; ElementSize stands in for a missing spacing.
	const std::string flipped = header2x2 +
	                            "ElementType = MET_UCHAR\nElementSpacing = -2 3\nTransformMatrix = 1 0 0 1\n"
	                            "ElementDataFile = LOCAL\nabcd";
	auto f = MetaImageReader::parse(bytesOf(flipped), {});
	ASSERT_TRUE(f) << f.error();
	EXPECT_EQ(f->header.spacing, (std::vector<double>{2, 3}));
	EXPECT_EQ(f->header.direction, (std::vector<double>{-1, 0, 0, 1}));

	const std::string sized =
	    header2x2 + "ElementType = MET_UCHAR\nElementSize = 0.5 0.25\nElementDataFile = LOCAL\nabcd";
	auto s = MetaImageReader::parse(bytesOf(sized), {});
	ASSERT_TRUE(s) << s.error();
	EXPECT_EQ(s->header.spacing, (std::vector<double>{0.5, 0.25}));
	EXPECT_EQ(s->header.offset, (std::vector<double>{0, 0}));
	EXPECT_EQ(s->header.direction, (std::vector<double>{1, 0, 0, 1}));
}

TEST(MetaImageReader, ReadsSeparateFilesWithHeaderSizeAndLists)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	writeFile(root / "skip.raw", "XYZabcd");
	writeFile(root / "skip.mhd", header2x2 + "ElementType = MET_UCHAR\nHeaderSize = 3\nElementDataFile = skip.raw\n");
	writeFile(root / "tail.mhd", header2x2 + "ElementType = MET_UCHAR\nHeaderSize = -1\nElementDataFile = tail.raw\n");
	writeFile(root / "tail.raw", "0123456abcd");
	writeFile(root / "slices/a.raw", "ab");
	writeFile(root / "slices/b.raw", "cd");
	writeFile(root / "list.mhd", "NDims = 3\nDimSize = 2 1 2\nElementType = MET_UCHAR\n"
	                             "ElementDataFile = LIST 2D\nslices/a.raw\nslices/b.raw\n");
	for (const char* name : {"skip.mhd", "tail.mhd", "list.mhd"})
	{
		auto r = MetaImageReader::readFile(root / name);
		ASSERT_TRUE(r) << name << ": " << r.error();
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data.data()), r->data.size()), "abcd") << name;
	}
}

TEST(MetaImageReader, RefusesBadFilesWithAnErrorMessage)
{
	struct Case
	{
		const char* what;
		std::string content;
		const char* message;
	};
	const std::string big = "NDims = 3\nDimSize = 2147483647 2147483647 2147483647\nElementType = MET_DOUBLE\n";
	const std::vector<Case> cases = {
	    {"empty", "", "no ElementDataFile"},
	    {"binary", std::string("\0\x01\x02 = 4\n", 8), "binary data"},
	    {"truncated header", header2x2 + "ElementType = MET_UCHAR\n", "no ElementDataFile"},
	    {"line without '='", header2x2 + "garbage\nElementDataFile = LOCAL\nabcd", "has no '='"},
	    {"too many dimensions", "NDims = 5\nDimSize = 1 1 1 1 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\nx",
	     "NDims"},
	    {"DimSize count", "NDims = 3\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\nabcd",
	     "DimSize has 2 values"},
	    {"zero size", "NDims = 2\nDimSize = 0 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", "out of range"},
	    {"negative size", "NDims = 2\nDimSize = -4 -1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\nabcd",
	     "out of range"},
	    {"overflowing size", big + "ElementDataFile = LOCAL\n", "too large"},
	    {"missing data", header2x2 + "ElementType = MET_FLOAT\nElementDataFile = LOCAL\nabcd", "truncated"},
	    {"unknown type", header2x2 + "ElementType = MET_LONG_LONG\nElementDataFile = LOCAL\n", "not supported"},
	    {"no type", header2x2 + "ElementDataFile = LOCAL\nabcd", "ElementType is missing"},
	    {"zero spacing", header2x2 + "ElementType = MET_UCHAR\nElementSpacing = 0 1\nElementDataFile = LOCAL\nabcd",
	     "must not be zero"},
	    {"nan spacing", header2x2 + "ElementType = MET_UCHAR\nElementSpacing = nan 1\nElementDataFile = LOCAL\nabcd",
	     "invalid ElementSpacing"},
	    {"singular matrix",
	     header2x2 + "ElementType = MET_UCHAR\nTransformMatrix = 1 0 1 0\nElementDataFile = LOCAL\nabcd", "singular"},
	    {"text data", header2x2 + "BinaryData = False\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n1 2 3 4",
	     "non-binary"},
	    {"not an image", "ObjectType = Scene\n" + header2x2 + "ElementType = MET_UCHAR\nElementDataFile = LOCAL\nabcd",
	     "not an image"},
	    {"bomb", big + "CompressedData = True\nElementDataFile = LOCAL\n" + zlibCompress(std::string(1000, '\0')),
	     "too large"},
	    {"claimed bomb",
	     "NDims = 3\nDimSize = 1024 1024 1024\nElementType = MET_UCHAR\nCompressedData = True\nElementDataFile = "
	     "LOCAL\n" +
	         zlibCompress("abc"),
	     "more than"},
	    {"short compressed",
	     header2x2 + "ElementType = MET_FLOAT\nCompressedData = True\nElementDataFile = LOCAL\n" + zlibCompress("abcd"),
	     "fewer bytes"},
	    {"corrupt compressed",
	     header2x2 + "ElementType = MET_UCHAR\nCompressedData = True\nElementDataFile = LOCAL\nnot zlib at all",
	     "corrupt"},
	    {"compressed size past the end",
	     header2x2 +
	         "ElementType = MET_UCHAR\nCompressedData = True\nCompressedDataSize = 999\nElementDataFile = LOCAL\n" +
	         zlibCompress("abcd"),
	     "truncated"},
	    {"separate file in memory", header2x2 + "ElementType = MET_UCHAR\nElementDataFile = x.raw\n", "separate file"},
	    // One value per axis: a third spacing or origin in a 2-D header belongs to another image.
	    {"spacing of three axes in 2-D",
	     header2x2 + "ElementType = MET_UCHAR\nElementSpacing = 0.5 0.5 3\nElementDataFile = LOCAL\nabcd",
	     "ElementSpacing has 3 values for 2 dimensions"},
	    {"spacing of one axis in 2-D",
	     header2x2 + "ElementType = MET_UCHAR\nElementSpacing = 0.5\nElementDataFile = LOCAL\nabcd",
	     "ElementSpacing has 1 values for 2 dimensions"},
	    {"element size of three axes in 2-D",
	     header2x2 + "ElementType = MET_UCHAR\nElementSize = 0.5 0.5 3\nElementDataFile = LOCAL\nabcd",
	     "ElementSize has 3 values for 2 dimensions"},
	    {"offset of three axes in 2-D",
	     header2x2 + "ElementType = MET_UCHAR\nOffset = 1 2 3\nElementDataFile = LOCAL\nabcd",
	     "Offset has 3 values for 2 dimensions"},
	    {"origin of four axes in 3-D",
	     header4x4x4 + "Origin = 1 2 3 4\nElementDataFile = LOCAL\n" + pattern64(), "Offset has 4 values for 3 dimensions"},
	    {"spacing of four axes in 3-D",
	     header4x4x4 + "ElementSpacing = 1 1 1 2\nElementDataFile = LOCAL\n" + pattern64(),
	     "ElementSpacing has 4 values for 3 dimensions"},
	    {"value scale without a finite inverse",
	     header2x2 + "ElementType = MET_UCHAR\nValueScale = 1e-320\nElementDataFile = LOCAL\nabcd", "no finite inverse"},
	};
	for (const Case& c : cases)
	{
		Log::Capture capture(Log::Error);
		auto r = MetaImageReader::parse(bytesOf(c.content), {});
		EXPECT_FALSE(r) << c.what;
		if (r)
			continue;
		EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ": " << r.error();
		EXPECT_TRUE(capture.contains(r.error(), Log::Error)) << c.what;
	}
}

// A LIST names one file per piece of its dimension (LIST nD; NDims - 1 when not given): each
// file holds that piece, from its start. A list of another length describes another image.
TEST(MetaImageReader, ListNamesOneFilePerPieceOfItsDimension)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const std::string data = pattern64();
	// The 4 x 4 x 4 image as files of rows (4 bytes), slices (16), halves (32) and the whole (64).
	std::vector<std::string> rows, slices;
	for (int i = 0; i < 16; ++i)
	{
		rows.push_back(fmt::format("row{}.raw", i));
		writeFile(root / rows.back(), data.substr(std::size_t(i) * 4, 4));
	}
	for (int i = 0; i < 4; ++i)
	{
		slices.push_back(fmt::format("slice{}.raw", i));
		writeFile(root / slices.back(), data.substr(std::size_t(i) * 16, 16));
	}
	writeFile(root / "half0.raw", data.substr(0, 32));
	writeFile(root / "half1.raw", data.substr(32));
	writeFile(root / "whole.raw", data);
	const auto list = [](const std::vector<std::string>& names)
	{
		std::string text;
		for (const std::string& name : names)
			text += "\n" + name;
		return text;
	};
	const std::vector<std::string> halves = {"half0.raw", "half1.raw"};
	std::vector<std::string> eightSlices = slices;
	eightSlices.insert(eightSlices.end(), slices.begin(), slices.end());
	struct Case
	{
		const char* what;
		std::string list; ///< ElementDataFile's value and the names after it
		const char* message; ///< in the error; empty when the image loads
	};
	const Case cases[] = {
	    {"slices, dimension implied", "LIST" + list(slices), ""},
	    {"slices, LIST 2D", "LIST 2D" + list(slices), ""},
	    {"slices, LIST 2d", "LIST 2d" + list(slices), ""},
	    {"rows, LIST 1D", "LIST 1D" + list(rows), ""},
	    {"the whole volume, LIST 3D", "LIST 3D\nwhole.raw", ""},
	    {"two halves for four slices", "LIST" + list(halves), "names 2 files, but DimSize holds 4 pieces of 2"},
	    {"two halves for four slices, LIST 2D", "LIST 2D" + list(halves), "names 2 files, but DimSize holds 4 pieces"},
	    {"eight files for four slices", "LIST" + list(eightSlices), "names 8 files, but DimSize holds 4 pieces"},
	    {"slices named as rows", "LIST 1D" + list(slices), "names 4 files, but DimSize holds 16 pieces of 1"},
	    {"one whole volume, dimension implied", "LIST\nwhole.raw", "names 1 files, but DimSize holds 4 pieces"},
	    {"pieces of more dimensions than the image", "LIST 4D\nwhole.raw", "4-D pieces for an image of 3 dimensions"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		writeFile(root / "list.mhd", header4x4x4 + "ElementDataFile = " + c.list + "\n");
		Log::Capture capture(Log::Warning);
		const auto r = MetaImageReader::readFile(root / "list.mhd");
		if (*c.message)
		{
			EXPECT_FALSE(r) << "loaded";
			if (!r)
			{
				EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
			}
			continue;
		}
		EXPECT_TRUE(r) << r.error();
		if (!r)
			continue;
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data.data()), r->data.size()), data);
		EXPECT_FALSE(capture.contains("more than its piece", Log::Warning));
	}
}

TEST(MetaImageReader, RefusesDataFilesOutsideTheHeadersFolder)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	writeFile(root / "secret.raw", "abcd");
	writeFile(root / "inner/ok.raw", "abcd");
	for (const std::string name : {"../secret.raw", "/etc/hostname", "sub/../../secret.raw", "LIST 2D\n../secret.raw"})
	{
		writeFile(root / "inner/h.mhd", header2x2 + "ElementType = MET_UCHAR\nElementDataFile = " + name + "\n");
		Log::Capture capture(Log::Error);
		auto r = MetaImageReader::readFile(root / "inner/h.mhd");
		ASSERT_FALSE(r) << name;
		EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
		EXPECT_TRUE(capture.contains("refused", Log::Error));
	}
	writeFile(root / "inner/h.mhd", header2x2 + "ElementType = MET_UCHAR\nElementDataFile = ./ok.raw\n");
	EXPECT_TRUE(MetaImageReader::readFile(root / "inner/h.mhd"));
	EXPECT_FALSE(MetaImageReader::readFile(root / "inner/missing.mhd"));
}

TEST(MetaImageReader, FollowsLinksOnlyWhenTheyStayInTheHeadersFolder)
{
	// A link is judged by where it leads, not by its name: one into the folder is read, one out of
	// it (to a file outside, or to the system password file) is refused.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	writeFile(root / "secret.raw", "wxyz");
	writeFile(root / "inner/data/ok.raw", "abcd");
	std::filesystem::create_symlink(root / "secret.raw", root / "inner/outside.raw");
	std::filesystem::create_symlink("/etc/passwd", root / "inner/passwd.raw");
	std::filesystem::create_symlink("data/ok.raw", root / "inner/inside.raw");
	std::filesystem::create_directory_symlink(root, root / "inner/up");

	writeFile(root / "inner/h.mhd", header2x2 + "ElementType = MET_UCHAR\nElementDataFile = inside.raw\n");
	auto inside = MetaImageReader::readFile(root / "inner/h.mhd");
	ASSERT_TRUE(inside) << inside.error();
	EXPECT_EQ(valuesOf<char>(inside.value()), (std::vector<char>{'a', 'b', 'c', 'd'}));

	for (const std::string name : {"outside.raw", "passwd.raw", "up/secret.raw", "LIST 2D\noutside.raw"})
	{
		writeFile(root / "inner/h.mhd", header2x2 + "ElementType = MET_UCHAR\nElementDataFile = " + name + "\n");
		Log::Capture capture(Log::Error);
		auto r = MetaImageReader::readFile(root / "inner/h.mhd");
		ASSERT_FALSE(r) << name;
		EXPECT_NE(r.error().find("outside the header's folder"), std::string::npos) << r.error();
	}
}

TEST(MetaImageReader, ReadsOnlyTheBytesTheHeaderDescribes)
{
	// Every form of stored data, followed (or, where the data end the file, preceded) by 2 TiB of
	// a hole: the 64 bytes the header describes are read, nothing more.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const std::string data = pattern64(), packed = zlibCompress(data);
	const std::string compressed = "CompressedData = True\n";
	const std::string packedSize = "CompressedDataSize = " + std::to_string(packed.size()) + "\n";
	struct Case
	{
		const char* name;
		std::function<void(const std::filesystem::path&)> write;
	};
	const Case cases[] = {
	    {"local.mha", [&](const auto& p) { writeFile(p, header4x4x4 + "ElementDataFile = LOCAL\n" + data); appendHole(p, twoTiB); }},
	    {"local-sized.mha",
	     [&](const auto& p) { writeFile(p, header4x4x4 + compressed + packedSize + "ElementDataFile = LOCAL\n" + packed); appendHole(p, twoTiB); }},
	    {"local-unsized.mha",
	     [&](const auto& p) { writeFile(p, header4x4x4 + compressed + "ElementDataFile = LOCAL\n" + packed); appendHole(p, twoTiB); }},
	    {"raw.mhd",
	     [&](const auto& p) {
		     writeFile(p, header4x4x4 + "ElementDataFile = raw.raw\n");
		     writeFile(root / "raw.raw", data);
		     appendHole(root / "raw.raw", twoTiB);
	     }},
	    {"skip.mhd",
	     [&](const auto& p) {
		     writeFile(p, header4x4x4 + "HeaderSize = 5\nElementDataFile = skip.raw\n");
		     writeFile(root / "skip.raw", "01234" + data);
		     appendHole(root / "skip.raw", twoTiB);
	     }},
	    {"tail.mhd",
	     [&](const auto& p) {
		     writeFile(p, header4x4x4 + "HeaderSize = -1\nElementDataFile = tail.raw\n");
		     writeAfterHole(root / "tail.raw", twoTiB, data);
	     }},
	    {"packed.mhd",
	     [&](const auto& p) {
		     writeFile(p, header4x4x4 + compressed + "ElementDataFile = packed.zraw\n");
		     writeFile(root / "packed.zraw", packed);
		     appendHole(root / "packed.zraw", twoTiB);
	     }},
	    {"list.mhd",
	     [&](const auto& p) {
		     writeFile(p, header8x4x2 + "ElementDataFile = LIST\nhalf0.raw\nhalf1.raw\n");
		     writeFile(root / "half0.raw", data.substr(0, 32));
		     appendHole(root / "half0.raw", twoTiB);
		     writeFile(root / "half1.raw", data.substr(32));
		     appendHole(root / "half1.raw", twoTiB);
	     }},
	    {"list-tail.mhd",
	     [&](const auto& p) {
		     writeFile(p, header8x4x2 + "HeaderSize = -1\nElementDataFile = LIST\ntail0.raw\ntail1.raw\n");
		     writeAfterHole(root / "tail0.raw", twoTiB, data.substr(0, 32));
		     writeAfterHole(root / "tail1.raw", twoTiB, data.substr(32));
	     }},
	};
	for (const Case& c : cases)
	{
		c.write(root / c.name);
		const auto r = MetaImageReader::readFile(root / c.name);
		ASSERT_TRUE(r) << c.name << ": " << r.error();
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data.data()), r->data.size()), data) << c.name;
	}
}

TEST(MetaImageReader, RefusesDataShorterThanTheHeaderDescribes)
{
	// One byte short in every form of stored data: refused, naming the shortfall.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const std::string data = pattern64().substr(0, 63);
	struct Case
	{
		const char* name;
		std::string header;
		std::vector<std::pair<const char*, std::string>> dataFiles;
		const char* message;
	};
	const Case cases[] = {
	    {"local.mha", header4x4x4 + "ElementDataFile = LOCAL\n" + data, {}, "claims 64 bytes of data, 63 present"},
	    {"raw.mhd", header4x4x4 + "ElementDataFile = raw.raw\n", {{"raw.raw", data}}, "claims 64 bytes of data, 63 present"},
	    {"skip.mhd", header4x4x4 + "HeaderSize = 5\nElementDataFile = skip.raw\n", {{"skip.raw", "01234" + data}},
	     "claims 64 bytes of data, 63 present"},
	    {"skip-past.mhd", header4x4x4 + "HeaderSize = 99\nElementDataFile = few.raw\n", {{"few.raw", data}},
	     "\"few.raw\" is truncated: it holds 63 bytes, 99 expected"},
	    {"tail.mhd", header4x4x4 + "HeaderSize = -1\nElementDataFile = tail.raw\n", {{"tail.raw", data}},
	     "\"tail.raw\" is truncated: it holds 63 bytes, 64 expected"},
	    {"list.mhd", header8x4x2 + "ElementDataFile = LIST\nhalf0.raw\nhalf1.raw\n",
	     {{"half0.raw", data.substr(0, 32)}, {"half1.raw", data.substr(32)}},
	     "\"half1.raw\" is truncated: it holds 31 bytes, 32 expected"},
	    {"packed.mha", header4x4x4 + "CompressedData = True\nCompressedDataSize = 999\nElementDataFile = LOCAL\n" + zlibCompress(data),
	     {}, "999 compressed bytes claimed"},
	    {"short-packed.mhd", header4x4x4 + "CompressedData = True\nElementDataFile = short.zraw\n",
	     {{"short.zraw", zlibCompress(data)}}, "fewer bytes than the header claims"},
	};
	for (const Case& c : cases)
	{
		writeFile(root / c.name, c.header);
		for (const auto& [name, content] : c.dataFiles)
			writeFile(root / name, content);
		Log::Capture capture(Log::Error);
		const auto r = MetaImageReader::readFile(root / c.name);
		ASSERT_FALSE(r) << c.name;
		EXPECT_NE(r.error().find(c.message), std::string::npos) << c.name << ": " << r.error();
	}
}

TEST(MetaImageReader, NamesTheDataFilesItReads)
{
	// The files whose bytes a header's voxels come from, as the reader finds them (through a link
	// to where it leads); none for data in the header's own file.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const std::string data = pattern64();
	std::filesystem::create_directories(root / "slices");
	writeFile(root / "slices" / "a.raw", data.substr(0, 32));
	writeFile(root / "slices" / "b.raw", data.substr(32));
	writeFile(root / "one.raw", data);
	std::filesystem::create_symlink(root / "one.raw", root / "link.raw");
	struct Case
	{
		const char* name;
		std::string header;
		std::vector<std::filesystem::path> files;
	};
	const std::filesystem::path real = std::filesystem::canonical(root);
	const Case cases[] = {
	    {"local.mha", header4x4x4 + "ElementDataFile = LOCAL\n" + data, {}},
	    {"one.mhd", header4x4x4 + "ElementDataFile = one.raw\n", {real / "one.raw"}},
	    {"link.mhd", header4x4x4 + "ElementDataFile = link.raw\n", {real / "one.raw"}},
	    {"list.mhd", header8x4x2 + "ElementDataFile = LIST\nslices/a.raw\nslices/b.raw\n",
	     {real / "slices" / "a.raw", real / "slices" / "b.raw"}},
	};
	for (const Case& c : cases)
	{
		writeFile(root / c.name, c.header);
		const auto files = MetaImageReader::dataFiles(root / c.name);
		ASSERT_TRUE(files) << c.name << ": " << files.error();
		EXPECT_EQ(files.value(), c.files) << c.name;
		ASSERT_TRUE(MetaImageReader::readFile(root / c.name)) << c.name;
	}
}


// A bit flipped in the last symbols of the compressed data changes the image's last bytes and
// leaves the stream unfinished: the inflater then runs out of input before the checksum, just as
// with a stream cut after the image. Such data must not load with wrong values.
TEST(MetaImageReader, DamageNearTheStreamEndIsNotLoadedAsSound)
{
	const std::string raw = partlyRandomPattern(3000, 7);
	const std::string header = "NDims = 2\nDimSize = " + std::to_string(raw.size()) +
							   " 1\nElementType = MET_UCHAR\nCompressedData = True\nElementDataFile = LOCAL\n";
	for (const auto& [name, windowBits, trailer] : {std::tuple{"zlib", 15, 4}, std::tuple{"gzip", 31, 8}})
	{
		const std::string stream = deflateStream(raw, windowBits);
		ASSERT_GT(stream.size(), 100u);
		int wrongValues = 0;
		std::string firstWrong;
		for (std::size_t at = stream.size() - std::size_t(trailer) - 16; at < stream.size() - std::size_t(trailer); ++at)
			for (const int bit : {0x01, 0x10, 0x80})
			{
				std::string damaged = stream;
				damaged[at] = char(damaged[at] ^ bit);
				Log::Capture capture(Log::Error);
				auto r = MetaImageReader::parse(bytesOf(header + damaged), {});
				if (r && valuesOf<char>(r.value()) != std::vector<char>(raw.begin(), raw.end()))
				{
					++wrongValues;
					if (firstWrong.empty())
						firstWrong = "byte " + std::to_string(at) + " of " + std::to_string(stream.size()) + ", bit " + std::to_string(bit);
				}
			}
		EXPECT_EQ(wrongValues, 0) << name << ": damaged data loaded with wrong values, first at " << firstWrong;
	}
}


// Each file of a LIST holds one piece of the volume, read like a single data file: from its start
// (after HeaderSize bytes, or its last bytes for HeaderSize -1); a shorter file is refused, bytes
// after the piece are ignored with a warning and never shift the voxels.
TEST(MetaImageReader, ListFilesAreReadFromTheirStart)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const std::string data = pattern64();
	struct Case
	{
		const char* what;
		const char* headerSize; ///< the HeaderSize line, or empty
		std::string first;		///< the first file (the second holds the last 32 bytes alone)
		bool loads;
		const char* message;	///< in the error, or in the warning when it loads
	};
	const std::string piece = data.substr(0, 32);
	const Case cases[] = {
		{"one byte short", "", piece.substr(0, 31), false, "holds 31 bytes, 32 expected"},
		{"exact", "", piece, true, ""},
		{"one byte longer", "", piece + "x", true, "1 bytes more"},
		{"a slice longer", "", piece + piece, true, "32 bytes more"},
		{"after a header of 3 bytes", "HeaderSize = 3\n", "abc" + piece, true, ""},
		{"after a header, one byte longer", "HeaderSize = 3\n", "abc" + piece + "x", true, "1 bytes more"},
		{"after a header, short", "HeaderSize = 3\n", "abc" + piece.substr(1), false, "holds 34 bytes, 35 expected"},
		{"at the end", "HeaderSize = -1\n", "junk" + piece, true, ""},
		{"at the end, short", "HeaderSize = -1\n", piece.substr(1), false, "holds 31 bytes, 32 expected"},
	};
	writeFile(root / "last.raw", data.substr(32));
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		writeFile(root / "first.raw", c.first);
		const bool tail = std::string(c.headerSize).find("-1") != std::string::npos;
		writeFile(root / "last.raw", tail ? "junk" + data.substr(32) : std::string(std::string(c.headerSize).empty() ? "" : "abc") + data.substr(32));
		writeFile(root / "list.mhd", header8x4x2 + c.headerSize + "ElementDataFile = LIST\nfirst.raw\nlast.raw\n");
		Log::Capture capture(Log::Warning);
		const auto r = MetaImageReader::readFile(root / "list.mhd");
		ASSERT_EQ(bool(r), c.loads) << (r ? std::string() : r.error());
		if (!c.loads)
		{
			EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
			continue;
		}
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data.data()), r->data.size()), data);
		if (*c.message)
		{
			EXPECT_TRUE(capture.contains(c.message, Log::Warning));
		}
		else
		{
			EXPECT_FALSE(capture.contains("more than its piece", Log::Warning));
		}
	}
}
