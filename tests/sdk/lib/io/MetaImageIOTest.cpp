#include "sdk/lib/io/MetaImageIO.h"
#include "tests/support/PatternFrame.h"
#include "tests/support/SampleData.h"

#include <Eigen/Geometry>
#include <QTemporaryDir>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Quorvane;
using TestSupport::patternFrame;

namespace
{
	Eigen::Matrix4d posedMatrix()
	{
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topLeftCorner<3, 3>() =
		    Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
		toWorld.topRightCorner<3, 1>() = Eigen::Vector3d(10.5, -3.25, 7);
		return toWorld.inverse();
	}

	void expectSameSet(const SharedImageSet& a, const SharedImageSet& b)
	{
		ASSERT_EQ(a.size(), b.size());
		for (int f = 0; f < a.size(); ++f)
		{
			const ImageDescriptor da = a.get(f)->descriptor(), db = b.get(f)->descriptor();
			EXPECT_EQ(da.pixelType, db.pixelType);
			EXPECT_EQ(da.dimensions(), db.dimensions());
			EXPECT_EQ(da.channels, db.channels);
			EXPECT_EQ(da.spacing, db.spacing);
			EXPECT_EQ(da.shift, db.shift);
			EXPECT_EQ(da.scale, db.scale);
			EXPECT_TRUE(a.matrix(f).isApprox(b.matrix(f), 1e-12)) << a.matrix(f) << "\n\n" << b.matrix(f);
			ASSERT_EQ(a.mem(f)->byteSize(), b.mem(f)->byteSize());
			EXPECT_EQ(std::memcmp(a.mem(f)->pointer(), b.mem(f)->pointer(), a.mem(f)->byteSize()), 0) << "frame " << f;
		}
	}
} // namespace

TEST(MetaImageIO, EveryElementTypeAndFormRoundTrips)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort,
	                           PixelType::Int,  PixelType::UInt,  PixelType::Float, PixelType::Double};
	unsigned seed = 1;
	for (PixelType type : types)
		for (const char* ext : {".mha", ".mhd"})
			for (bool compress : {false, true})
				for (bool bigEndian : {false, true})
				{
					ImageDescriptor desc(type, 5, 4, 3, 2);
					desc.setSpacing({0.5, 1.25, 3}, true);
					SharedImageSet set(patternFrame(desc, ++seed));
					set.setMatrix(posedMatrix());
					const std::filesystem::path path = root / (std::string(Utils::pixelTypeName(type)) +
					                                           (compress ? "z" : "") + (bigEndian ? "b" : "") + ext);
					ASSERT_TRUE(MetaImageIO::write(set, path, {compress, bigEndian})) << path;
					auto back = MetaImageIO::read(path);
					ASSERT_TRUE(back) << back.error();
					SCOPED_TRACE(path.string());
					expectSameSet(set, *back.value());
				}
}

TEST(MetaImageIO, ImagesSequencesAndValueMappingRoundTrip)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();

	// A planar 2D image keeps a 2D header; one posed in 3D still reads back in place.
	ImageDescriptor flat(PixelType::UByte, 7, 3, 1, 3);
	flat.setSpacing({2, 3, 1}, true);
	SharedImageSet planar(patternFrame(flat, 3));
	Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
	shifted.topRightCorner<3, 1>() = Eigen::Vector3d(4, 5, 0);
	planar.setMatrix(shifted);
	ASSERT_TRUE(MetaImageIO::write(planar, root / "planar.mha"));
	std::ifstream header(root / "planar.mha");
	std::string line;
	std::getline(header, line);
	std::getline(header, line);
	EXPECT_EQ(line, "NDims = 2");
	expectSameSet(planar, *MetaImageIO::read(root / "planar.mha").value());

	SharedImageSet posed(patternFrame(flat, 4));
	posed.setMatrix(posedMatrix());
	ASSERT_TRUE(MetaImageIO::write(posed, root / "posed.mhd"));
	expectSameSet(posed, *MetaImageIO::read(root / "posed.mhd").value());

	// Several volumes make a 4D file and come back as a sequence; the value mapping survives.
	ImageDescriptor vol(PixelType::Short, 3, 4, 5);
	vol.shift = 1024;
	vol.scale = 0.5;
	SharedImageSet sequence;
	for (unsigned f = 0; f < 3; ++f)
		sequence.add(patternFrame(vol, 10 + f), posedMatrix());
	sequence.setModality(Data::CT);
	ASSERT_TRUE(MetaImageIO::write(sequence, root / "sequence.mha", {true, false}));
	auto back = MetaImageIO::read(root / "sequence.mha");
	ASSERT_TRUE(back) << back.error();
	expectSameSet(sequence, *back.value());
	EXPECT_EQ(back.value()->kind(), Data::VOLUME_SEQUENCE);
	EXPECT_EQ(back.value()->modality(), Data::CT);

	// A sequence of 2D frames stays a sequence of 2D frames.
	SharedImageSet film;
	for (unsigned f = 0; f < 2; ++f)
		film.add(patternFrame(flat, 20 + f));
	ASSERT_TRUE(MetaImageIO::write(film, root / "film.mhd"));
	EXPECT_EQ(MetaImageIO::read(root / "film.mhd").value()->kind(), Data::IMAGE_SEQUENCE);
}

// A single slice comes back with its whole placement, its thickness (the spacing across it)
// included: a 2-D header, which has no third axis, is written only where it holds all of it.
TEST(MetaImageIO, SingleSlicesKeepTheirThicknessAndPose)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	Eigen::Matrix4d raised = Eigen::Matrix4d::Identity();
	raised.topRightCorner<3, 1>() = Eigen::Vector3d(4, 5, -12.5);
	struct Case
	{
		const char* what;
		Eigen::Vector3d spacing;
		Eigen::Matrix4d matrix;
		int headerDimensions;
	};
	const Case cases[] = {
	    {"unit thickness in the plane", {2, 3, 1}, Eigen::Matrix4d::Identity(), 2},
	    {"a 5 mm slice", {2, 3, 5}, Eigen::Matrix4d::Identity(), 3},
	    {"a 0.625 mm slice", {0.5, 0.5, 0.625}, Eigen::Matrix4d::Identity(), 3},
	    {"a slice above the plane", {2, 3, 1}, raised, 3},
	    {"a posed 5 mm slice", {2, 3, 5}, posedMatrix(), 3},
	};
	for (const Case& c : cases)
		for (const char* ext : {".mha", ".mhd"})
		{
			SCOPED_TRACE(std::string(c.what) + ext);
			ImageDescriptor desc(PixelType::UByte, 7, 3, 1);
			desc.setSpacing(c.spacing, true);
			SharedImageSet set(patternFrame(desc, 5));
			set.setMatrix(c.matrix);
			const auto path = root / (std::string("slice") + ext);
			ASSERT_TRUE(MetaImageIO::write(set, path));
			std::ifstream header(path);
			std::string line;
			std::getline(header, line);
			std::getline(header, line);
			EXPECT_EQ(line, fmt::format("NDims = {}", c.headerDimensions));
			auto back = MetaImageIO::read(path);
			ASSERT_TRUE(back) << back.error();
			expectSameSet(set, *back.value());
		}
}

TEST(MetaImageIO, PlacesSampleImagesInTheWorldAsTheirHeadersSay)
{
	if (!std::filesystem::exists(TestSupport::sampleDataDir))
		GTEST_SKIP() << "sample data not installed";
	auto brain = MetaImageIO::read(TestSupport::sampleDataDir / "BrainProtonDensity3Slices.mha");
	ASSERT_TRUE(brain) << brain.error();
	const SharedImageSet& b = *brain.value();
	ASSERT_EQ(b.size(), 1);
	EXPECT_EQ(b.get(0)->descriptor().dimensions(), Eigen::Vector3i(181, 217, 3));
	EXPECT_EQ(b.get(0)->descriptor().pixelType, PixelType::UByte);
	EXPECT_EQ(b.kind(), Data::VOLUME);
	EXPECT_EQ(b.name(), "BrainProtonDensity3Slices");

	// Offset -57.5 -30.5, spacing 2 2: voxel (0, 0) centre at the offset, (1, 1) two mm further.
	auto shape = MetaImageIO::read(TestSupport::sampleDataDir / "CorpusCallosumMeanShape.mha");
	ASSERT_TRUE(shape) << shape.error();
	const SharedImage& s = *shape.value()->get(0);
	EXPECT_EQ(s.descriptor().spacing, Eigen::Vector3d(2, 2, 1));
	EXPECT_TRUE(s.pixelToWorld({0, 0, 0}).isApprox(Eigen::Vector3d(-57.5, -30.5, 0)));
	EXPECT_TRUE(s.pixelToWorld({1, 1, 0}).isApprox(Eigen::Vector3d(-55.5, -28.5, 0)));

	// Rotated by +30 degrees: the x axis of the grid points along (cos 30, sin 30).
	auto rotated = MetaImageIO::read(TestSupport::sampleDataDir / "BrainProtonDensitySliceShifted13x17yDirectionPlus30.mhd");
	ASSERT_TRUE(rotated) << rotated.error();
	const SharedImage& r = *rotated.value()->get(0);
	EXPECT_TRUE(r.pixelToWorld({0, 0, 0}).isZero(1e-9));
	EXPECT_TRUE(r.pixelToWorld({1, 0, 0}).isApprox(Eigen::Vector3d(0.8660254, 0.5, 0), 1e-9));
	EXPECT_TRUE(r.pixelToWorld({0, 1, 0}).isApprox(Eigen::Vector3d(-0.5, 0.8660254, 0), 1e-9));
}

TEST(MetaImageIO, RefusesWhatItCannotWriteAndKeepsExistingFiles)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	Log::Capture capture(Log::Error);
	EXPECT_FALSE(MetaImageIO::write(SharedImageSet(), root / "empty.mha"));

	SharedImageSet mixed;
	mixed.add(patternFrame(ImageDescriptor(PixelType::UByte, 2, 2), 1));
	mixed.add(patternFrame(ImageDescriptor(PixelType::UByte, 3, 2), 2));
	auto status = MetaImageIO::write(mixed, root / "mixed.mha");
	EXPECT_FALSE(status);
	EXPECT_TRUE(capture.contains(status.error(), Log::Error));
	EXPECT_FALSE(std::filesystem::exists(root / "mixed.mha"));

	EXPECT_FALSE(MetaImageIO::write(SharedImageSet(patternFrame(ImageDescriptor(PixelType::UByte, 2, 2), 1)),
	                                root / "missing-folder" / "x.mha"));

	// A header and its data file are replaced together or not at all: a header that cannot be
	// written (its name is a folder's) leaves the data file of the earlier pair as it was, and no
	// part files.
	const SharedImageSet image(patternFrame(ImageDescriptor(PixelType::UByte, 4, 4, 4), 3));
	for (const bool compress : {false, true})
	{
		SCOPED_TRACE(compress ? "compressed" : "raw");
		const std::filesystem::path pairFolder = root / (compress ? "pair-z" : "pair");
		std::filesystem::create_directories(pairFolder / "image.mhd");
		const std::filesystem::path dataFile = pairFolder / (compress ? "image.zraw" : "image.raw");
		std::ofstream(dataFile, std::ios::binary) << "earlier data";
		auto pair = MetaImageIO::write(image, pairFolder / "image.mhd", {.compress = compress});
		EXPECT_FALSE(pair);
		if (!pair)
		{
			EXPECT_NE(pair.error().find("image.mhd"), std::string::npos) << pair.error();
		}
		std::ifstream in(dataFile, std::ios::binary);
		EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier data");
		std::size_t files = 0;
		for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(pairFolder))
			++files;
		EXPECT_EQ(files, 2u) << "part files left behind";
	}

	// A data file name that the header's ElementDataFile line cannot carry (it would be read as
	// another name or as a file list) is refused before anything is written; names beside them
	// round-trip.
	struct NameRow
	{
		std::string header;
		bool writable;
	};
	const NameRow names[] = {
	    {"LIST 1.mhd", false},
	    {" leading space.mhd", false},
	    {"line\nbreak.mhd", false},
	    {"list 1.mhd", true},
	    {"LISTING 1.mhd", true},
	    {"50% 2.mhd", true},
	    {"tab\tinside.mhd", true},
	};
	for (const NameRow& row : names)
	{
		SCOPED_TRACE(row.header);
		const std::filesystem::path folder = root / "names";
		std::filesystem::remove_all(folder);
		std::filesystem::create_directories(folder);
		const auto written = MetaImageIO::write(image, folder / row.header);
		if (!row.writable)
		{
			EXPECT_FALSE(written);
			EXPECT_TRUE(std::filesystem::is_empty(folder));
			continue;
		}
		if (!written)
		{
			ADD_FAILURE() << written.error();
			continue;
		}
		auto back = MetaImageIO::read(folder / row.header);
		if (!back)
		{
			ADD_FAILURE() << back.error();
			continue;
		}
		expectSameSet(*back.value(), image);
	}
}

namespace
{
	/// `raw` deflated into a zlib stream (`windowBits` 15) or a gzip one (31).
	std::string deflated(const std::string& raw, int windowBits = 15)
	{
		z_stream zs{};
		if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
			return {};
		std::string out(deflateBound(&zs, uLong(raw.size())) + 32, '\0');
		zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
		zs.avail_in = uInt(raw.size());
		zs.next_out = reinterpret_cast<Bytef*>(out.data());
		zs.avail_out = uInt(out.size());
		const bool ok = deflate(&zs, Z_FINISH) == Z_STREAM_END;
		out.resize(zs.total_out);
		deflateEnd(&zs);
		return ok ? out : std::string();
	}

	/// Bytes 0, 1, 2, ... (modulo 256) as unsigned 8-bit voxels: their mean is known.
	std::string countingBytes(std::size_t n)
	{
		std::string s(n, '\0');
		for (std::size_t i = 0; i < n; ++i)
			s[i] = char(i % 256);
		return s;
	}
} // namespace

// What the reader refuses of a MetaImage header and its data, beside the sound neighbours that
// load with their true mean and placement: TransformMatrix columns that are not unit vectors
// (the voxel size is ElementSpacing's; a longer column would step through the world other than
// the spacing says), spatial directions that are singular in 4-D as in 3-D, and compressed data
// whose stream holds more or fewer bytes than DimSize describes or ends elsewhere than
// CompressedDataSize says; keys in another case than the format's, a field given twice with
// different values, a HeaderSize above 0 for data after the header, compressed data at a file's
// end without their size, file name patterns and a fourth axis that steps in space. HeaderSize -1
// places the data (or CompressedDataSize bytes of a stream) at the end of the file, after the
// header too.
TEST(MetaImageIO, RefusesWhatTheHeaderDoesNotDescribeBesideSoundFiles)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const std::string raw = countingBytes(64); // 4 x 4 x 4 voxels, mean 31.5
	const std::string packed = deflated(raw);
	ASSERT_FALSE(packed.empty());
	const std::string lifted = deflated(raw + "AB"), shortened = deflated(raw.substr(0, 62));
	const std::string liftedGzip = deflated(raw + "AB", 31);

	struct Row
	{
		std::string what;
		std::string header; // without the ElementDataFile line
		std::string data;
		bool separate; // the data in "case.zraw" instead of after the header
		std::string refusal; // empty: loads with the values below
		int frames = 1;
		Eigen::Vector3d origin = Eigen::Vector3d::Zero();
		Eigen::Matrix3d steps = Eigen::Matrix3d::Zero(); // world step of each grid axis
		std::string dataFile = {}; // the ElementDataFile value, when not the usual one
	};
	const std::string place = "ElementType = MET_UCHAR\nOffset = -10 20 5\nElementSpacing = 0.5 0.75 2\n";
	const auto volume = [&](const std::string& matrix, const std::string& extra = {})
	{ return "NDims = 3\nDimSize = 4 4 4\n" + place + "TransformMatrix = " + matrix + "\n" + extra; };
	const auto sequence = [&](const std::string& matrix)
	{
		return "NDims = 4\nDimSize = 4 4 2 2\nElementType = MET_UCHAR\nOffset = -10 20 5 0\n"
		       "ElementSpacing = 0.5 0.75 2 1\nTransformMatrix = " +
		       matrix + "\n";
	};
	const std::string identity = "1 0 0 0 1 0 0 0 1", identity4 = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
	const std::string compressed = "CompressedData = True\n";
	const auto sized = [&](std::size_t bytes) { return compressed + "CompressedDataSize = " + std::to_string(bytes) + "\n"; };
	const Eigen::Vector3d origin(-10, 20, 5);
	const Eigen::Matrix3d plain = Eigen::Vector3d(0.5, 0.75, 2).asDiagonal();
	const auto steps = [](Eigen::Vector3d x, Eigen::Vector3d y, Eigen::Vector3d z)
	{
		Eigen::Matrix3d m;
		m << x, y, z;
		return m;
	};
	const auto loads = [&](std::string what, std::string header, std::string data, Eigen::Matrix3d expectedSteps,
	                       bool separate = false, int frames = 1)
	{ return Row{std::move(what), std::move(header), std::move(data), separate, "", frames, origin, expectedSteps}; };
	const auto refused = [](std::string what, std::string header, std::string data, std::string message,
	                        bool separate = false)
	{ return Row{std::move(what), std::move(header), std::move(data), separate, std::move(message), 1, {}, {}}; };
	const std::vector<Row> rows = {
	    // Matrix columns.
	    loads("identity", volume(identity), raw, plain),
	    refused("first column 3 long", volume("3 0 0 0 1 0 0 0 1"), raw, "TransformMatrix column 1 has length 3, not 1"),
	    refused("second column half long", volume("1 0 0 0 0.5 0 0 0 1"), raw, "column 2 has length 0.5"),
	    refused("zero column", volume("0 0 0 0 1 0 0 0 1"), raw, "column 1 has length 0"),
	    refused("column 1.001 long", volume("1.001 0 0 0 1 0 0 0 1"), raw, "column 1 has length 1.001"),
	    loads("column 1.00001 long (text rounding)", volume("1.00001 0 0 0 1 0 0 0 1"), raw,
	          steps({0.500005, 0, 0}, {0, 0.75, 0}, {0, 0, 2})),
	    loads("rotated 30 degrees, 7 digits", volume("0.8660254 0.5 0 -0.5 0.8660254 0 0 0 1"), raw,
	          steps(0.5 * Eigen::Vector3d(0.8660254, 0.5, 0), 0.75 * Eigen::Vector3d(-0.5, 0.8660254, 0), {0, 0, 2})),
	    loads("rotated 45 degrees, 4 digits", volume("0.7071 0.7071 0 -0.7071 0.7071 0 0 0 1"), raw,
	          steps(0.5 * Eigen::Vector3d(0.7071, 0.7071, 0), 0.75 * Eigen::Vector3d(-0.7071, 0.7071, 0), {0, 0, 2})),
	    loads("negative spacing flips its unit column", "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n"
	          "Offset = -10 20 5\nElementSpacing = -0.5 0.75 2\nTransformMatrix = " + identity + "\n", raw,
	          steps({-0.5, 0, 0}, {0, 0.75, 0}, {0, 0, 2})),
	    refused("2-D column 2 long", "NDims = 2\nDimSize = 8 8\nElementType = MET_UCHAR\nTransformMatrix = 2 0 0 1\n", raw,
	            "column 1 has length 2"),
	    // Singular directions, in 3-D and 4-D.
	    refused("3-D singular", volume("1 0 0 1 0 0 0 0 1"), raw, "singular"),
	    loads("4-D identity", sequence(identity4), raw, plain, false, 2),
	    loads("4-D rotated 30 degrees", sequence("0.8660254 0.5 0 0 -0.5 0.8660254 0 0 0 0 1 0 0 0 0 1"), raw,
	          steps(0.5 * Eigen::Vector3d(0.8660254, 0.5, 0), 0.75 * Eigen::Vector3d(-0.5, 0.8660254, 0), {0, 0, 2}),
	          false, 2),
	    refused("4-D singular", sequence("1 0 0 0 1 0 0 0 0 0 1 0 0 0 0 1"), raw, "singular"),
	    refused("4-D singular in space only", sequence("1 0 0 0 1 0 0 1 0 0 1 0 0 1 0 0"), raw, "singular"),
	    // Compressed stream lengths.
	    loads("compressed with its size", volume(identity, sized(packed.size())), packed, plain),
	    loads("compressed without a size", volume(identity, compressed), packed, plain),
	    loads("compressed, two bytes after the stream, no size", volume(identity, compressed), packed + "AB", plain),
	    loads("compressed in a data file", volume(identity, sized(packed.size())), packed, plain, true),
	    refused("DimSize 4 4 3 over 64 bytes, sized", "NDims = 3\nDimSize = 4 4 3\n" + place + sized(packed.size()),
	            packed, "more than the 48 bytes the header describes"),
	    refused("DimSize 4 4 3 over 64 bytes", "NDims = 3\nDimSize = 4 4 3\n" + place + compressed, packed,
	            "more than the 48 bytes the header describes"),
	    refused("DimSize 4 4 3 over 64 bytes in a data file", "NDims = 3\nDimSize = 4 4 3\n" + place + compressed, packed,
	            "more than the 48 bytes", true),
	    refused("stream two bytes longer, sized", volume(identity, sized(lifted.size())), lifted,
	            "more than the 64 bytes the header describes"),
	    refused("stream two bytes longer", volume(identity, compressed), lifted, "more than the 64 bytes"),
	    refused("gzip stream two bytes longer", volume(identity, compressed), liftedGzip, "more than the 64 bytes"),
	    refused("stream two bytes shorter, sized", volume(identity, sized(shortened.size())), shortened,
	            "fewer bytes than the header claims (62 of 64)"),
	    refused("stream two bytes shorter", volume(identity, compressed), shortened, "fewer bytes"),
	    refused("CompressedDataSize two bytes past the stream", volume(identity, sized(packed.size() + 2)),
	            packed + "AB", fmt::format("end after {} bytes, not the {} bytes CompressedDataSize gives",
	                                       packed.size(), packed.size() + 2)),
	    refused("CompressedDataSize two bytes short of the stream", volume(identity, sized(packed.size() - 2)), packed,
	            fmt::format("do not end within the {} bytes CompressedDataSize gives", packed.size() - 2)),
	    // Keys are matched exactly: one in another case would be passed over, the image read without it.
	    refused("elementspacing in lower case", "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n"
	            "Offset = -10 20 5\nelementspacing = 0.5 0.75 2\n", raw, "(keys are written as \"ElementSpacing\")"),
	    refused("OFFSET in capitals", "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nOFFSET = -10 20 5\n"
	            "ElementSpacing = 0.5 0.75 2\n", raw, "\"OFFSET\" in line 4 is not a MetaImage key"),
	    refused("transformMatrix", volume(identity, "transformMatrix = 0 1 0 1 0 0 0 0 1\n"), raw, "\"TransformMatrix\""),
	    refused("BinaryDataByteOrderMsb", volume(identity, "BinaryDataByteOrderMsb = True\n"), raw,
	            "\"BinaryDataByteOrderMSB\""),
	    Row{"ElementDataFile local in lower case", volume(identity), raw, false, "", 1, origin, plain, "local"},
	    Row{"ElementDataFile Local", volume(identity), raw, false, "", 1, origin, plain, "Local"},
	    // A field given twice: refused unless both values say the same.
	    refused("ElementSpacing twice", volume(identity, "ElementSpacing = 1 1 1\n"), raw,
	            "ElementSpacing is given twice with different values (\"0.5 0.75 2\" in line 5, \"1 1 1\" in line 7)"),
	    refused("Offset, then Position", volume(identity, "Position = 0 0 0\n"), raw, "Offset is given twice"),
	    refused("TransformMatrix, then Orientation", volume(identity, "Orientation = 0 1 0 1 0 0 0 0 1\n"), raw,
	            "TransformMatrix is given twice"),
	    refused("byte order twice", volume(identity, "BinaryDataByteOrderMSB = False\nElementByteOrderMSB = True\n"), raw,
	            "BinaryDataByteOrderMSB is given twice"),
	    refused("DimSize twice", volume(identity, "DimSize = 4 4 2\n"), raw, "DimSize is given twice"),
	    loads("ElementSpacing twice alike", volume(identity, "ElementSpacing = 0.50 0.75 2.0\n"), raw, plain),
	    loads("Offset, then the same Origin", volume(identity, "Origin = -10 20 5\n"), raw, plain),
	    // HeaderSize -1: the data end the file, after the header too; a HeaderSize above 0 there
	    // is read differently by other readers (after the text, or from the file's start).
	    loads("HeaderSize -1 after 16 other bytes", volume(identity, "HeaderSize = -1\n"), "0123456789abcdef" + raw, plain),
	    loads("HeaderSize -1, nothing else", volume(identity, "HeaderSize = -1\n"), raw, plain),
	    refused("HeaderSize -1, one byte short", volume(identity, "HeaderSize = -1\n"), raw.substr(1),
	            "63 bytes follow the header, 64 expected at its end"),
	    refused("HeaderSize 16 after the header", volume(identity, "HeaderSize = 16\n"), "0123456789abcdef" + raw,
	            "HeaderSize 16 is given for data that follow the header"),
	    loads("HeaderSize -1, compressed and sized, after 16 bytes",
	          volume(identity, "HeaderSize = -1\n" + sized(packed.size())), "0123456789abcdef" + packed, plain),
	    loads("HeaderSize -1, compressed and sized, in a data file after 100 bytes",
	          volume(identity, "HeaderSize = -1\n" + sized(packed.size())), std::string(100, 'H') + packed, plain, true),
	    refused("HeaderSize -1, compressed without a size", volume(identity, "HeaderSize = -1\n" + compressed),
	            "0123456789abcdef" + packed, "needs CompressedDataSize"),
	    refused("HeaderSize -1, compressed without a size, in a data file", volume(identity, "HeaderSize = -1\n" + compressed),
	            std::string(100, 'H') + packed, "needs CompressedDataSize", true),
	    // A file name pattern is refused as one, not looked for as a file of that name.
	    Row{"data file pattern", volume(identity), raw, true, "data file pattern \"slice%d.raw 0 3 1\" is not read", 1,
	        {}, {}, "slice%d.raw 0 3 1"},
	    // The fourth axis of a 4-D image steps through the frames only.
	    refused("4-D first axis stepping in frames", sequence("1 0 0 0.5 0 1 0 0 0 0 1 0 0 0 0 1"), raw,
	            "mixes the fourth axis"),
	    refused("4-D frames stepping in space", sequence("1 0 0 0 0 1 0 0 0 0 1 0 0.6 0 0 0.8"), raw,
	            "mixes the fourth axis"),
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		const auto path = root / "case.mha";
		std::filesystem::remove(root / "case.zraw");
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << row.header << "ElementDataFile = "
		    << (!row.dataFile.empty() ? row.dataFile : row.separate ? "case.zraw" : "LOCAL") << "\n";
		if (row.separate)
			std::ofstream(root / "case.zraw", std::ios::binary) << row.data;
		else
			out << row.data;
		out.close();
		Log::Capture capture(Log::Warning);
		auto r = MetaImageIO::read(path);
		// Every row is checked, also after one that fails.
		if (!row.refusal.empty())
		{
			EXPECT_FALSE(r) << "loaded";
			if (r)
				continue;
			EXPECT_NE(r.error().find(row.refusal), std::string::npos) << r.error();
			EXPECT_TRUE(capture.contains(r.error(), Log::Error));
			continue;
		}
		if (!r)
		{
			ADD_FAILURE() << r.error();
			continue;
		}
		const SharedImageSet& set = *r.value();
		EXPECT_EQ(set.size(), row.frames);
		double sum = 0.0;
		std::size_t count = 0;
		for (int f = 0; f < set.size(); ++f)
			for (std::size_t i = 0; i < set.mem(f)->elementCount(); ++i, ++count)
				sum += set.mem(f)->valueAt(i);
		EXPECT_DOUBLE_EQ(sum / double(count), 31.5);
		const SharedImage& image = *set.get(0);
		const Eigen::Vector3d first = image.pixelToWorld({0, 0, 0});
		EXPECT_TRUE(first.isApprox(row.origin, 1e-12)) << first.transpose();
		for (int axis = 0; axis < 3; ++axis)
		{
			const Eigen::Vector3d step = image.pixelToWorld(Eigen::Vector3d::Unit(axis)) - first;
			EXPECT_TRUE(step.isApprox(row.steps.col(axis), 1e-12)) << "axis " << axis << ": " << step.transpose();
		}
		EXPECT_FALSE(capture.contains("singular")) << "a repair was logged";
	}
}
