#include "sdk/lib/io/MetaImageIO.h"
#include "tests/support/PatternFrame.h"
#include "tests/support/SampleData.h"

#include <Eigen/Geometry>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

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
}
