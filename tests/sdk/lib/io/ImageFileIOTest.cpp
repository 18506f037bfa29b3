/*
 * Exercises reading and writing of images through one entry point that picks the format from the
 * file name. Small images made in memory go to a temporary folder and are compared after reading,
 * while hand-written headers and special files probe what the reader refuses. Refusals are
 * recognised by a phrase in the error or log, so rewording a message breaks these tests.
 */
#include "sdk/lib/io/ImageFileIO.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace Quorvane;

TEST(ImageFileIO, ChoosesTheFormatByExtension)
{
	using F = ImageFileIO::Format;
	// Letter case does not matter, and a dot in a folder name starts no extension. A bare ".gz" is
	// not enough for NIfTI, and ".mha" alone is a file name without an extension.
	const std::pair<const char*, F> cases[] = {
	    {"a.mha", F::MetaImage}, {"dir.x/A.MHD", F::MetaImage}, {"b.nii", F::Nifti},  {"b.NII.GZ", F::Nifti},
	    {"c.png", F::Png},       {"d.gz", F::Unknown},          {".mha", F::Unknown}, {"e.raw", F::Unknown},
	};
	for (const auto& [name, format] : cases)
		EXPECT_EQ(ImageFileIO::formatOf(name), format) << name;
}

TEST(ImageFileIO, WritesAndReadsEachFormat)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	auto mem = MemImage::zeros(ImageDescriptor(PixelType::UByte, 3, 2));
	// The marked voxel is the last of the 3 × 2 grid, so truncated data or swapped axes would lose
	// it.
	mem->setValue(42, 2, 1);
	SharedImageSet set(std::move(mem));
	for (const std::string& ext : ImageFileIO::extensions())
	{
		const auto path = root / ("image" + ext);
		ASSERT_TRUE(ImageFileIO::write(set, path)) << ext;
		auto back = ImageFileIO::read(path);
		ASSERT_TRUE(back) << back.error();
		EXPECT_EQ(back.value()->mem(0)->value(2, 1), 42) << ext;
	}
	Log::Capture capture(Log::Error);
	EXPECT_FALSE(ImageFileIO::write(set, root / "image.tiff"));
	auto unknown = ImageFileIO::read(root / "image.tiff");
	ASSERT_FALSE(unknown);
	EXPECT_TRUE(capture.contains("unknown image file type", Log::Error));
}

TEST(ImageFileIO, RefusesPlacementsThatOverflowTheWorld)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	// These 64 one-byte voxels match DimSize 4 4 4 exactly, which leaves the placement as the
	// reason for a refusal.
	const std::string voxels(4 * 4 * 4, '\1');
	struct Case
	{
		const char* what;
		const char* lines;
		const char* message; ///< null: the file reads
	};
	// In the last row the offset is 9.99e11 and three steps of 1e9 put the last voxel's centre at
	// 1.002e12, so the grid's far end is tested, not only its origin.
	const Case cases[] = {
	    {"ordinary", "ElementSpacing = 0.5 0.5 2\nOffset = -100 20 1e5\n", nullptr},
	    {"microscope", "ElementSpacing = 1e-6 1e-6 1e-6\nOffset = 1e9 0 0\n", nullptr},
	    {"huge spacing", "ElementSpacing = 1e300 1e300 1e300\n", "spacing along axis 0"},
	    {"tiny spacing", "ElementSpacing = 1 1 1e-300\n", "spacing along axis 2"},
	    {"huge origin", "Offset = 1e308 1e308 1e308\n", "from the world's origin"},
	    {"far corner", "ElementSpacing = 1e9 1 1\nOffset = 9.99e11 0 0\n", "from the world's origin"},
	};
	for (const Case& c : cases)
	{
		const auto path = root / "grid.mha";
		// The temporary stream closes at the end of this statement, so the file is complete before
		// it is read.
		std::ofstream(path, std::ios::binary) << "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n" << c.lines
											  << "ElementDataFile = LOCAL\n"
											  << voxels;
		Log::Capture capture(Log::Error);
		auto r = ImageFileIO::read(path);
		if (!c.message)
		{
			ASSERT_TRUE(r) << c.what << ": " << r.error();
			continue;
		}
		ASSERT_FALSE(r) << c.what;
		EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ": " << r.error();
	}
}

TEST(ImageFileIO, InputsThatAreNotRegularFilesAreNamedForWhatTheyAre)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	// Nothing writes to these pipes: a reader that opened one before checking its type would block
	// here instead of failing.
	ASSERT_EQ(::mkfifo((root / "pipe.mha").c_str(), 0600), 0);
	ASSERT_EQ(::mkfifo((root / "pipe.nii").c_str(), 0600), 0);
	ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
	ASSERT_EQ(::mkfifo((root / "pipe.raw").c_str(), 0600), 0);
	std::filesystem::create_directory(root / "folder.nii.gz");
	std::filesystem::create_directory(root / "folder");
	// What a path is comes first, whatever its name: no extension, or one of no image format.
	const std::pair<std::filesystem::path, const char*> cases[] = {
	    {root / "pipe.mha", "a FIFO"},   {root / "pipe.nii", "a FIFO"},      {root / "pipe.png", "a FIFO"},
	    {root / "pipe.raw", "a FIFO"},   {root / "folder", "a folder"},     {"/dev/null", "a character device"},
	    {root / "folder.nii.gz", "a folder"}, {root / "missing.mha", "no such file"},
	};
	Log::Capture quiet(Log::Error);
	for (const auto& [path, kind] : cases)
	{
		const auto result = ImageFileIO::read(path);
		ASSERT_FALSE(result) << path;
		EXPECT_NE(result.error().find(kind), std::string::npos) << result.error();
	}
}

TEST(ImageFileIO, FramesOfDifferentPosesAreWrittenWithTheFirstFramesPoseAndSaidSo)
{
	// Each format of frames keeps one pose; a set whose second frame lies elsewhere is written
	// with the first frame's pose and a warning, a set of one pose without one.
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 25.0;
	for (const char* ext : {".mha", ".nii", ".nii.gz"})
		for (const bool differ : {false, true})
		{
			SCOPED_TRACE(std::string(ext) + (differ ? " poses differ" : " one pose"));
			SharedImageSet set;
			for (int f = 0; f < 2; ++f)
			{
				auto mem = MemImage::zeros(ImageDescriptor(PixelType::UByte, 3, 2, 2));
				mem->setValue(10 + f, 1, 1, 1);
				set.add(std::move(mem));
				// Only frame 1 can move, by 25 along x, so the first frame's pose is identity in
				// both runs.
				set.setMatrix(f, f == 1 && differ ? moved : Eigen::Matrix4d::Identity());
			}
			const auto path = root / (std::string("frames") + (differ ? "-moved" : "") + ext);
			Log::Capture capture(Log::Warning);
			ASSERT_TRUE(ImageFileIO::write(set, path));
			// The capture is new in each round, so comparing with differ also catches a warning
			// given for equal poses.
			EXPECT_EQ(capture.contains("keeps the first frame's pose for all frames", Log::Warning), differ);
			auto back = ImageFileIO::read(path);
			ASSERT_TRUE(back) << back.error();
			ASSERT_EQ(back.value()->size(), 2);
			// This holds for the moved set too: its second pose is not kept in the file.
			EXPECT_TRUE(back.value()->matrix(1).isApprox(Eigen::Matrix4d::Identity()));
			EXPECT_EQ(back.value()->mem(1)->value(1, 1, 1), 11);
		}
}
