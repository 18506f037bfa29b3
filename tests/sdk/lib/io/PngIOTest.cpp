#include "sdk/lib/io/PngIO.h"
#include "tests/support/SampleData.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace Quorvane;

namespace
{
	std::unique_ptr<MemImage> pattern(const ImageDescriptor& desc)
	{
		auto mem = MemImage::create(desc);
		for (std::size_t i = 0; i < mem->elementCount(); ++i)
			mem->setValueAt(i, double((i * 7919) % (desc.pixelType == PixelType::UShort ? 65536 : 256)));
		return mem;
	}
} // namespace

TEST(PngIO, GreyAndColourImagesRoundTrip)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	for (PixelType type : {PixelType::UByte, PixelType::UShort})
		for (int channels : {1, 3, 4})
		{
			const ImageDescriptor desc(type, 13, 7, 1, channels);
			SharedImageSet set(pattern(desc));
			const auto path = root / (std::to_string(int(type)) + "-" + std::to_string(channels) + ".png");
			ASSERT_TRUE(PngIO::write(set, path)) << path;
			auto back = PngIO::read(path);
			ASSERT_TRUE(back) << back.error();
			const MemImage& mem = *back.value()->mem(0);
			EXPECT_EQ(mem.descriptor().pixelType, type) << path;
			EXPECT_EQ(mem.descriptor().channels, channels) << path;
			EXPECT_EQ(mem.descriptor().dimensions(), desc.dimensions());
			EXPECT_EQ(std::memcmp(mem.pointer(), set.mem(0)->pointer(), desc.byteSize()), 0) << path;
		}
}

TEST(PngIO, PaletteImagesBecomeGreyOrColour)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	QImage palette(2, 1, QImage::Format_Indexed8);
	palette.setColorTable({qRgb(10, 10, 10), qRgb(200, 200, 200)});
	palette.setPixel(0, 0, 1);
	palette.setPixel(1, 0, 0);
	ASSERT_TRUE(palette.save(QString::fromStdString((root / "grey.png").string())));
	auto grey = PngIO::read(root / "grey.png");
	ASSERT_TRUE(grey) << grey.error();
	EXPECT_EQ(grey.value()->mem(0)->descriptor().channels, 1);
	EXPECT_EQ(grey.value()->mem(0)->value(0, 0), 200);
	EXPECT_EQ(grey.value()->mem(0)->value(1, 0), 10);

	palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
	ASSERT_TRUE(palette.save(QString::fromStdString((root / "colour.png").string())));
	auto colour = PngIO::read(root / "colour.png");
	ASSERT_TRUE(colour) << colour.error();
	const MemImage& c = *colour.value()->mem(0);
	EXPECT_EQ(c.descriptor().channels, 3);
	EXPECT_EQ(c.value(0, 0, 0, 2), 255);
	EXPECT_EQ(c.value(1, 0, 0, 0), 255);
}

TEST(PngIO, SampleSliceLoadsAsGrey)
{
	if (!std::filesystem::exists(TestSupport::sampleDataDir))
		GTEST_SKIP() << "sample data not installed";
	auto r = PngIO::read(TestSupport::sampleDataDir / "BrainProtonDensitySlice.png");
	ASSERT_TRUE(r) << r.error();
	const ImageDescriptor d = r.value()->mem(0)->descriptor();
	EXPECT_EQ(d.dimensions(), Eigen::Vector3i(181, 217, 1));
	EXPECT_EQ(d.pixelType, PixelType::UByte);
	EXPECT_EQ(d.channels, 1);
	EXPECT_EQ(r.value()->kind(), Data::IMAGE);
}

TEST(PngIO, RefusesWhatPngCannotHold)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	Log::Capture capture(Log::Error);
	for (const ImageDescriptor& desc :
	     {ImageDescriptor(PixelType::Float, 4, 4), ImageDescriptor(PixelType::UByte, 4, 4, 2),
	      ImageDescriptor(PixelType::UByte, 4, 4, 1, 2)})
	{
		const IoStatus s = PngIO::write(SharedImageSet(MemImage::zeros(desc)), root / "x.png");
		EXPECT_FALSE(s);
		EXPECT_TRUE(capture.contains(s.error(), Log::Error));
	}
	EXPECT_FALSE(std::filesystem::exists(root / "x.png"));
	EXPECT_FALSE(PngIO::write(SharedImageSet(), root / "x.png"));

	std::ofstream(root / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
	EXPECT_FALSE(PngIO::read(root / "broken.png"));
	EXPECT_FALSE(PngIO::read(root / "missing.png"));
}

TEST(PngIO, FailuresSayWhatWentWrong)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	auto mem = MemImage::zeros(ImageDescriptor(PixelType::UByte, 40, 30));
	for (int x = 0; x < 40; ++x)
		mem->setValue(x * 6, x, x % 30);
	ASSERT_TRUE(PngIO::write(SharedImageSet(std::move(mem)), root / "good.png"));
	std::string bytes(std::filesystem::file_size(root / "good.png"), '\0');
	std::ifstream(root / "good.png", std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));

	// A PNG cut in its image data, one whose image data fails its checksum, and no PNG at all.
	std::ofstream(root / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
	std::string corrupt = bytes;
	const std::size_t idat = corrupt.find("IDAT");
	ASSERT_NE(idat, std::string::npos);
	corrupt[idat + 8] = char(corrupt[idat + 8] ^ 0x5a);
	std::ofstream(root / "crc.png", std::ios::binary) << corrupt;
	std::ofstream(root / "text.png", std::ios::binary) << "just some text";
	const std::pair<const char*, const char*> cases[] = {
	    {"cut.png", "cut short"}, {"crc.png", "Cannot read"}, {"text.png", "not a PNG file"}, {"missing.png", "no such file"}};
	for (const auto& [name, message] : cases)
	{
		Log::Capture capture(Log::Error);
		auto r = PngIO::read(root / name);
		ASSERT_FALSE(r) << name;
		EXPECT_NE(r.error().find(message), std::string::npos) << name << ": " << r.error();
		EXPECT_NE(r.error().find(name), std::string::npos) << r.error();
	}

	// A write that fails names the reason, and the old file stays whole.
	std::filesystem::create_directory(root / "folder.png");
	QImage grey(4, 4, QImage::Format_Grayscale8);
	grey.fill(Qt::black);
	const IoStatus s = PngIO::writeImage(grey, root / "folder.png");
	ASSERT_FALSE(s);
	EXPECT_EQ(s.error().find("Unknown error"), std::string::npos) << s.error();
	EXPECT_TRUE(std::filesystem::is_directory(root / "folder.png"));
}
