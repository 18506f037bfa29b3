#include "sdk/lib/io/NiftiIO.h"
#include "tests/sdk/lib/io/SampleData.h"

#include <Eigen/Geometry>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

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
