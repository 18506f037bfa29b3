/*
 * Checks reading and writing of PNG files: which images survive a round trip, what samples each
 * PNG layout turns into, and how failures are reported. Images the writer supports are made in
 * memory, written and read back, while layouts it would not produce are built byte by byte with
 * the `TestSupport` helpers and stored through `writePngFile`. The tables of cases each run
 * through one loop that writes a file, reads it and compares the result or the error text. Where
 * the log matters, a `Log::Capture` is opened before the call under test and searched after it.
 */
#include "sdk/lib/io/PngIO.h"
#include "tests/support/PngBytes.h"
#include "tests/support/SampleData.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

using namespace Quorvane;

namespace
{
	// Fills an image with values that differ between neighbours. 7919 is odd, so modulo 256 or
	// 65536 no value repeats within that many elements: bytes start 0, 239, 222, and 16-bit
	// samples 0, 7919, 15838. The channels of a pixel therefore differ as well, which the round
	// trip needs, because an RGB picture that is grey throughout is read back with one channel.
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
			// Width and height differ, so swapped dimensions cannot pass unnoticed. Two channels
			// are absent from the loop because the writer refuses them.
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
			// PNG stores 16-bit samples with the high byte first, so comparing the raw memory also
			// shows whether the bytes were swapped on a little-endian machine, on writing or on
			// reading.
			EXPECT_EQ(std::memcmp(mem.pointer(), set.mem(0)->pointer(), desc.byteSize()), 0) << path;
		}
}

TEST(PngIO, PaletteImagesBecomeGreyOrColour)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	QImage palette(2, 1, QImage::Format_Indexed8);
	palette.setColorTable({qRgb(10, 10, 10), qRgb(200, 200, 200)});
	// The pixels use the entries in reverse order: pixel 0 has index 1 and so the grey 200, pixel
	// 1 has index 0 and so 10. Raw indices returned instead of looked-up colours would give 1 and
	// 0.
	palette.setPixel(0, 0, 1);
	palette.setPixel(1, 0, 0);
	ASSERT_TRUE(palette.save(QString::fromStdString((root / "grey.png").string())));
	auto grey = PngIO::read(root / "grey.png");
	ASSERT_TRUE(grey) << grey.error();
	EXPECT_EQ(grey.value()->mem(0)->descriptor().channels, 1);
	EXPECT_EQ(grey.value()->mem(0)->value(0, 0), 200);
	EXPECT_EQ(grey.value()->mem(0)->value(1, 0), 10);

	// Only the colours change, the indices stay 1 and 0. Pixel 0 is now blue, so its channel 2 is
	// 255, and pixel 1 is red, so its channel 0 is.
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
	// Only a missing directory skips the test; if the directory is there without this picture, the
	// read below fails.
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
	// Each descriptor breaks one rule and keeps the others: floating-point samples, two slices in
	// depth, and two channels.
	for (const ImageDescriptor& desc :
	     {ImageDescriptor(PixelType::Float, 4, 4), ImageDescriptor(PixelType::UByte, 4, 4, 2),
	      ImageDescriptor(PixelType::UByte, 4, 4, 1, 2)})
	{
		// The returned error must also stand in the log, with the same text.
		const IoStatus s = PngIO::write(SharedImageSet(MemImage::zeros(desc)), root / "x.png");
		EXPECT_FALSE(s);
		EXPECT_TRUE(capture.contains(s.error(), Log::Error));
	}
	EXPECT_FALSE(std::filesystem::exists(root / "x.png"));
	// A set without any image has to come back as a failure too.
	EXPECT_FALSE(PngIO::write(SharedImageSet(), root / "x.png"));

	// The first eight bytes are the correct PNG signature, so the refusal has to come from what
	// follows it. The temporary stream closes at the end of the statement, which puts the bytes in
	// the file before it is read.
	std::ofstream(root / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
	EXPECT_FALSE(PngIO::read(root / "broken.png"));
	EXPECT_FALSE(PngIO::read(root / "missing.png"));
}

TEST(PngIO, FailuresSayWhatWentWrong)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	auto mem = MemImage::zeros(ImageDescriptor(PixelType::UByte, 40, 30));
	// The brightest value is 39 × 6 = 234, which fits a byte, and `x % 30` keeps the row inside
	// the height: column 35 sets 210 in row 5.
	for (int x = 0; x < 40; ++x)
		mem->setValue(x * 6, x, x % 30);
	ASSERT_TRUE(PngIO::write(SharedImageSet(std::move(mem)), root / "good.png"));
	std::string bytes(std::filesystem::file_size(root / "good.png"), '\0');
	std::ifstream(root / "good.png", std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));

	// A PNG cut in its image data, one whose image data fails its checksum, and no PNG at all.
	std::ofstream(root / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
	std::string corrupt = bytes;
	const std::size_t idat = corrupt.find("IDAT");
	// `npos + 8` would wrap round to 7 and damage the signature instead of the image data, so the
	// test stops here if the chunk is not found.
	ASSERT_NE(idat, std::string::npos);
	// The type name takes four bytes, so `idat + 8` is the fifth byte of the chunk's data. The XOR
	// with a nonzero value is certain to change it, while the stored checksum stays that of the
	// old data.
	corrupt[idat + 8] = char(corrupt[idat + 8] ^ 0x5a);
	std::ofstream(root / "crc.png", std::ios::binary) << corrupt;
	std::ofstream(root / "text.png", std::ios::binary) << "just some text";
	// Each file is paired with a part of the message it must give. The error must also contain the
	// file name, so that a log line can be traced to its picture.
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
	// The target name is taken by a directory, so the picture cannot be put there.
	const IoStatus s = PngIO::writeImage(grey, root / "folder.png");
	ASSERT_FALSE(s);
	// "Unknown error" is Qt's text when it has no reason to give, so finding it would mean that
	// the real cause was lost.
	EXPECT_EQ(s.error().find("Unknown error"), std::string::npos) << s.error();
	EXPECT_TRUE(std::filesystem::is_directory(root / "folder.png"));
}

namespace
{
	// Turns numbers into a string of raw bytes. Appending one `char` at a time keeps zeros, which
	// would end a string made from a plain literal; {0, 3} gives two bytes. Values are meant to
	// lie in 0 to 255, as only the low byte would remain of a larger one.
	std::string pngSamples(std::initializer_list<int> values)
	{
		std::string text;
		for (int v : values)
			text += char(v);
		return text;
	}

	// Replaces any file already at the path, which lets a loop use one name again and again. The
	// stream is a temporary, so the content is written out and the file closed before the function
	// returns.
	void writePngFile(const std::filesystem::path& path, const std::string& content)
	{
		std::ofstream(path, std::ios::binary) << content;
	}
} // namespace

// Every colour type at every bit depth, with and without a transparent colour, read to the values
// its samples stand for: grey below 8 bits scaled to 0-255, palettes looked up (grey when every
// entry is grey), transparency as an alpha channel (a transparent grey keeps its grey, as libpng
// gives it), 16-bit samples kept.
TEST(PngIO, EveryColourTypeAndBitDepthReadsToItsSampleValues)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	struct Case
	{
		const char* name;
		// Width, height, bit depth and PNG colour type, then optionally the palette and the tRNS
		// data. The colour types are 0 grey, 2 RGB, 3 palette, 4 grey with alpha and 6 RGBA.
		TestSupport::PngLayout layout;
		// The packed samples of the picture's single row, the leftmost pixel in the highest bits.
		// At 2 bits, 0b11010000 starts with the samples 3 and 1, which scale by 85 to 255 and 85;
		// at 4 bits the factor is 17, so 0xf7 gives 255 and 119.
		std::string row;
		PixelType type;
		int channels;
		std::vector<int> values; ///< pixel after pixel, channel after channel
	};
	const std::string greyPalette = pngSamples({10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40});
	// For grey and RGB, tRNS holds two bytes per channel at every depth and is compared with the
	// sample before scaling. In "grey 2, transparent 2" the row 0b10110100 holds 2, 3 and 1: the
	// first matches and becomes 170 with alpha 0, the others 255 and 85 with alpha 255. For a
	// palette, tRNS holds one alpha per entry, so 0x01 at 4 bits picks entry 0 with alpha 255,
	// then entry 1 with alpha 0. At 16 bits, opaque is 0xffff.
	const Case cases[] = {
	    {"grey 1", {2, 1, 1, 0}, pngSamples({0b10000000}), PixelType::UByte, 1, {255, 0}},
	    {"grey 2", {2, 1, 2, 0}, pngSamples({0b11010000}), PixelType::UByte, 1, {255, 85}},
	    {"grey 4", {2, 1, 4, 0}, pngSamples({0xf7}), PixelType::UByte, 1, {255, 119}},
	    {"grey 8", {2, 1, 8, 0}, pngSamples({200, 3}), PixelType::UByte, 1, {200, 3}},
	    {"grey 16", {1, 1, 16, 0}, pngSamples({0x12, 0x34}), PixelType::UShort, 1, {0x1234}},
	    {"grey 1, transparent black", {2, 1, 1, 0, "", pngSamples({0, 0})}, pngSamples({0b10000000}), PixelType::UByte, 4,
	     {255, 255, 255, 255, 0, 0, 0, 0}},
	    {"grey 1, transparent white", {2, 1, 1, 0, "", pngSamples({0, 1})}, pngSamples({0b10000000}), PixelType::UByte, 4,
	     {255, 255, 255, 0, 0, 0, 0, 255}},
	    {"grey 2, transparent 2", {3, 1, 2, 0, "", pngSamples({0, 2})}, pngSamples({0b10110100}), PixelType::UByte, 4,
	     {170, 170, 170, 0, 255, 255, 255, 255, 85, 85, 85, 255}},
	    {"grey 4, transparent 7", {2, 1, 4, 0, "", pngSamples({0, 7})}, pngSamples({0x7f}), PixelType::UByte, 4,
	     {119, 119, 119, 0, 255, 255, 255, 255}},
	    {"grey 8, transparent 3", {2, 1, 8, 0, "", pngSamples({0, 3})}, pngSamples({200, 3}), PixelType::UByte, 4,
	     {200, 200, 200, 255, 3, 3, 3, 0}},
	    {"grey 8, transparent 0", {2, 1, 8, 0, "", pngSamples({0, 0})}, pngSamples({0, 255}), PixelType::UByte, 4,
	     {0, 0, 0, 0, 255, 255, 255, 255}},
	    {"grey 16, transparent 1", {2, 1, 16, 0, "", pngSamples({0, 1})}, pngSamples({0x12, 0x34, 0, 1}), PixelType::UShort, 4,
	     {0x1234, 0x1234, 0x1234, 0xffff, 1, 1, 1, 0}},
	    {"RGB 8", {1, 1, 8, 2}, pngSamples({10, 20, 30}), PixelType::UByte, 3, {10, 20, 30}},
	    {"RGB 8, all grey", {1, 1, 8, 2}, pngSamples({7, 7, 7}), PixelType::UByte, 1, {7}},
	    {"RGB 8, transparent colour", {2, 1, 8, 2, "", pngSamples({0, 10, 0, 20, 0, 30})}, pngSamples({10, 20, 30, 1, 2, 3}),
	     PixelType::UByte, 4, {10, 20, 30, 0, 1, 2, 3, 255}},
	    {"RGB 16", {1, 1, 16, 2}, pngSamples({1, 2, 3, 4, 5, 6}), PixelType::UShort, 3, {0x0102, 0x0304, 0x0506}},
	    {"grey and alpha 8", {1, 1, 8, 4}, pngSamples({50, 128}), PixelType::UByte, 4, {50, 50, 50, 128}},
	    {"grey and alpha 16", {1, 1, 16, 4}, pngSamples({0x10, 0, 0x80, 0}), PixelType::UShort, 4,
	     {0x1000, 0x1000, 0x1000, 0x8000}},
	    {"RGBA 8", {1, 1, 8, 6}, pngSamples({1, 2, 3, 4}), PixelType::UByte, 4, {1, 2, 3, 4}},
	    {"RGBA 16", {1, 1, 16, 6}, pngSamples({1, 2, 3, 4, 5, 6, 7, 8}), PixelType::UShort, 4, {0x0102, 0x0304, 0x0506, 0x0708}},
	    {"palette 1", {2, 1, 1, 3, pngSamples({0, 0, 0, 255, 0, 0})}, pngSamples({0b01000000}), PixelType::UByte, 3,
	     {0, 0, 0, 255, 0, 0}},
	    {"palette 2, grey entries", {2, 1, 2, 3, greyPalette}, pngSamples({0b11100000}), PixelType::UByte, 1, {40, 30}},
	    {"palette 4, transparent entry", {2, 1, 4, 3, pngSamples({1, 2, 3, 4, 5, 6}), pngSamples({255, 0})}, pngSamples({0x01}),
	     PixelType::UByte, 4, {1, 2, 3, 255, 4, 5, 6, 0}},
	    {"palette 8", {2, 1, 8, 3, pngSamples({9, 8, 7, 6, 5, 4, 3, 2, 1})}, pngSamples({2, 0}), PixelType::UByte, 3,
	     {3, 2, 1, 9, 8, 7}},
	};
	for (const Case& c : cases)
	{
		const auto path = root / (std::string(c.name) + ".png");
		writePngFile(path, TestSupport::pngBytes(c.layout, {c.row}));
		auto read = PngIO::read(path);
		ASSERT_TRUE(read) << c.name << ": " << read.error();
		const MemImage& mem = *read.value()->mem(0);
		EXPECT_EQ(mem.descriptor().pixelType, c.type) << c.name;
		// Channel and element counts must be right before the loop below asks for each channel of
		// each pixel, so a mismatch ends the test here.
		ASSERT_EQ(mem.descriptor().channels, c.channels) << c.name;
		ASSERT_EQ(mem.elementCount(), c.values.size()) << c.name;
		std::vector<int> values;
		for (int x = 0; x < mem.descriptor().width; ++x)
			for (int channel = 0; channel < c.channels; ++channel)
				values.push_back(int(mem.value(x, 0, 0, channel)));
		EXPECT_EQ(values, c.values) << c.name;
	}
}

// A picture is refused before it is decoded when reading it would take more than 1 GiB: the
// image kept (1 to 8 bytes a pixel, as libpng expands the samples), a grey copy of an 8-bit RGB
// one and two of libpng's rows, counted by hand for each case. Their image data end early, so
// those not refused fail in decoding instead.
TEST(PngIO, RefusesPicturesWhoseReadingTakesMoreThanAGibibyte)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	struct Case
	{
		const char* name;
		TestSupport::PngLayout layout;
		// Both kinds of case fail to read; this tells whether the error must say "too large" or
		// must not.
		bool tooLarge;
	};
	// Black and red: one entry that is not grey is enough to make the picture count as colour.
	const std::string colourPalette = pngSamples({0, 0, 0, 255, 0, 0});
	// The sizes lie close to either side of the limit, 2^30 = 1 073 741 824 bytes, so a wrong
	// count of bytes per pixel is likely to turn a case over. Grey 8 at 32000 square needs 32000 ×
	// 32000 + 2 × 32000 = 1 024 064 000 and goes on to decoding; at 32768 square the image alone
	// takes up the whole limit and the two rows exceed it.
	const Case cases[] = {
	    // Grey below 8 bits expands to 8: 30000 × 30000 + 2 × 30000 = 900 060 000, below 2^30;
	    // 32768 × 32768 + 2 × 32768: above.
	    {"grey 1, 30000 square", {30000, 30000, 1, 0}, false},
	    {"grey 1, 32768 square", {32768, 32768, 1, 0}, true},
	    // A colour palette expands to RGB, with room for its grey copy: 16000 × 16000 × (3 + 1) + 2 × 48000 =
	    // 1 024 096 000; 16500: 1 089 099 000.
	    {"palette 1, 16000 square", {16000, 16000, 1, 3, colourPalette}, false},
	    {"palette 1, 16500 square", {16500, 16500, 1, 3, colourPalette}, true},
	    {"grey 8, 32000 square", {32000, 32000, 8, 0}, false},
	    {"grey 8, 32768 square", {32768, 32768, 8, 0}, true},
	    // Grey with a transparent colour is kept as RGBA: 16000 × 16000 × 4 + 2 × 64000 = 1 024 128 000;
	    // 16500: 1 089 132 000.
	    {"grey 4, transparent, 16000 square", {16000, 16000, 4, 0, "", pngSamples({0, 1})}, false},
	    {"grey 4, transparent, 16500 square", {16500, 16500, 4, 0, "", pngSamples({0, 1})}, true},
	    {"RGB 8, 16000 square", {16000, 16000, 8, 2}, false},
	    {"RGB 8, 16500 square", {16500, 16500, 8, 2}, true},
	    {"grey and alpha 8, 16000 square", {16000, 16000, 8, 4}, false},
	    {"grey and alpha 8, 16500 square", {16500, 16500, 8, 4}, true},
	    // 16 bits: grey kept as 16 (23000 × 23000 × 2 + 2 × 46000 = 1 058 092 000; 23200: 1 076 572 800);
	    // with a transparent colour, or with alpha, as 64 (11500 × 11500 × 8 + 2 × 92000 = 1 058 184 000;
	    // 11600: 1 076 665 600).
	    {"grey 16, 23000 square", {23000, 23000, 16, 0}, false},
	    {"grey 16, 23200 square", {23200, 23200, 16, 0}, true},
	    {"grey 16, transparent, 11600 square", {11600, 11600, 16, 0, "", pngSamples({0, 1})}, true},
	    {"RGBA 16, 11500 square", {11500, 11500, 16, 6}, false},
	    {"RGBA 16, 11600 square", {11600, 11600, 16, 6}, true},
	};
	for (const Case& c : cases)
	{
		const auto path = root / (std::string(c.name) + ".png");
		// No rows are passed, so the header promises a huge picture while the file itself stays
		// small.
		writePngFile(path, TestSupport::pngBytes(c.layout, {}));
		Log::Capture capture(Log::Error);
		auto read = PngIO::read(path);
		ASSERT_FALSE(read) << c.name;
		EXPECT_EQ(read.error().find("too large") != std::string::npos, c.tooLarge) << c.name << ": " << read.error();
	}
}

// A chunk that fails its checksum is refused, ancillary ones too: libpng would drop them with a
// warning, and a dropped tRNS loses the picture's transparency. The same files with sound chunks
// load, and what libpng only warns about goes to the log as a warning.
TEST(PngIO, ChunksThatFailTheirChecksumAreRefused)
{
	QTemporaryDir dir;
	const std::filesystem::path root = dir.path().toStdString();
	const std::string palette = pngSamples({255, 0, 0, 0, 255, 0});
	// A chunk after the header (8 bytes of signature, 25 of IHDR), its checksum's last byte
	// changed when `damaged`.
	const auto withChunk = [](std::string file, const std::string& type, const std::string& data, bool damaged)
	{
		// `file` is a copy, so `plain` can serve several cases. The 25 bytes of IHDR are length 4,
		// type 4, data 13 and checksum 4, which makes offset 33 the start of the next chunk.
		std::string chunk = TestSupport::pngChunk(type, data);
		if (damaged)
			chunk.back() = char(chunk.back() ^ 0x01);
		return file.insert(33, chunk);
	};
	const auto withTransparency = [](TestSupport::PngLayout layout, const std::string& row, bool damaged)
	{
		// The layout has to carry transparency, because the damage is placed relative to the tRNS
		// chunk.
		std::string file = TestSupport::pngBytes(layout, {row});
		const std::size_t at = file.find("tRNS");
		if (damaged)
			file[at + 4 + layout.transparency.size() + 3] ^= 0x01;
		return file;
	};
	// Each layout marks something the rows below really use: palette entry 0, the RGB pixel 10,
	// 20, 30 and the grey value 3. The palette has two entries but only one alpha; PNG takes the
	// missing ones as opaque.
	const TestSupport::PngLayout paletteLayout{2, 1, 8, 3, palette, pngSamples({0})};
	const TestSupport::PngLayout rgbLayout{2, 1, 8, 2, "", pngSamples({0, 10, 0, 20, 0, 30})};
	const TestSupport::PngLayout greyLayout{2, 1, 8, 0, "", pngSamples({0, 3})};
	const std::string plain = TestSupport::pngBytes({2, 1, 8, 0}, {pngSamples({200, 3})});
	struct Case
	{
		const char* what;
		std::string file;
		int channels; ///< 0: refused
		// For a refused file, a part of the error; for one that loads, a part of the expected
		// warning, or empty when none is looked for.
		const char* message;
	};
	// Sound transparency gives four channels, while the overlong tRNS leaves three, as the
	// palette's colours load without it. The tEXt data need their length of 9 spelled out, seven
	// letters, a zero and an "x", because the string would otherwise end at the zero.
	const Case cases[] = {
		{"palette, tRNS damaged", withTransparency(paletteLayout, pngSamples({0, 1}), true), 0, "tRNS: CRC error"},
		{"palette, tRNS sound", withTransparency(paletteLayout, pngSamples({0, 1}), false), 4, ""},
		{"RGB, tRNS damaged", withTransparency(rgbLayout, pngSamples({10, 20, 30, 1, 2, 3}), true), 0, "tRNS: CRC error"},
		{"RGB, tRNS sound", withTransparency(rgbLayout, pngSamples({10, 20, 30, 1, 2, 3}), false), 4, ""},
		{"grey, tRNS damaged", withTransparency(greyLayout, pngSamples({200, 3}), true), 0, "tRNS: CRC error"},
		{"grey, tRNS sound", withTransparency(greyLayout, pngSamples({200, 3}), false), 4, ""},
		{"gAMA damaged", withChunk(plain, "gAMA", pngSamples({0, 0, 0xb1, 0x8f}), true), 0, "gAMA: CRC error"},
		{"gAMA sound", withChunk(plain, "gAMA", pngSamples({0, 0, 0xb1, 0x8f}), false), 1, ""},
		{"tEXt damaged", withChunk(plain, "tEXt", std::string("Comment\0x", 9), true), 0, "tEXt: CRC error"},
		{"tEXt sound", withChunk(plain, "tEXt", std::string("Comment\0x", 9), false), 1, ""},
		// A palette's tRNS longer than the palette: libpng drops it with a warning, which the log keeps.
		{"palette, tRNS too long", TestSupport::pngBytes({2, 1, 8, 3, palette, pngSamples({0, 0, 0})}, {pngSamples({0, 1})}),
		 3, "tRNS"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		writePngFile(root / "picture.png", c.file);
		// Opened anew for each case, so a warning from one file cannot satisfy the check of the
		// next.
		Log::Capture capture(Log::Warning);
		auto r = PngIO::read(root / "picture.png");
		// The two sides must agree, so past this line a failed read belongs to a case meant to be
		// refused, and its message is part of an error.
		ASSERT_EQ(bool(r), c.channels > 0) << (r ? std::string() : r.error());
		if (!r)
		{
			EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
			continue;
		}
		EXPECT_EQ(r.value()->mem(0)->descriptor().channels, c.channels);
		// Tests the first character, which is the terminating zero for an empty message. In that
		// case no captured warning may contain a double quote.
		if (*c.message)
		{
			EXPECT_TRUE(capture.contains(c.message, Log::Warning));
		}
		else
		{
			EXPECT_FALSE(capture.contains("\"", Log::Warning));
		}
	}
}
