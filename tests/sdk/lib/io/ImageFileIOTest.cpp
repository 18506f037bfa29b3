#include "sdk/lib/io/ImageFileIO.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Quorvane;

TEST(ImageFileIO, ChoosesTheFormatByExtension)
{
	using F = ImageFileIO::Format;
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
