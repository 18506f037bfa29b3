// The PNG reader against libpng's own decoding: every bit depth of every colour type, with and
// without a transparent colour where the type allows one, plain and interlaced. The pictures are
// written with libpng and decoded by libpng with its expansions (palettes looked up, grey below 8
// bits scaled, the transparent colour as alpha 0 and every other pixel's alpha the largest value),
// and the reader must give the same samples.
#include "sdk/core/Log.h"
#include "sdk/lib/io/PngIO.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	// Odd sides: the interlaced passes do not divide them.
	constexpr int kWidth = 13, kHeight = 9;

	struct Variant
	{
		int colourType;
		int bitDepth;
		bool transparency;
		bool interlaced;
		int paletteEntries = 0; ///< for palettes: entries written (indices may go beyond them)

		std::string name() const
		{
			return "type " + std::to_string(colourType) + ", " + std::to_string(bitDepth) + " bits" +
				   (transparency ? ", tRNS" : "") + (interlaced ? ", interlaced" : "") +
				   (paletteEntries ? ", " + std::to_string(paletteEntries) + " entries" : "");
		}
	};

	int samplesPerPixel(int colourType)
	{
		switch (colourType)
		{
		case PNG_COLOR_TYPE_RGB:
			return 3;
		case PNG_COLOR_TYPE_GRAY_ALPHA:
			return 2;
		case PNG_COLOR_TYPE_RGB_ALPHA:
			return 4;
		default:
			return 1;
		}
	}

	/// Sample `s` of pixel (x, y), below 2^bitDepth; palette indices run through `indices`. The
	/// transparent colour (every sample 1) is at every pixel where x + y is a multiple of 4.
	unsigned sampleAt(const Variant& v, int x, int y, int s, unsigned indices)
	{
		if (v.colourType == PNG_COLOR_TYPE_PALETTE)
			return unsigned(x * 5 + y * 3) % indices;
		if (v.transparency && (x + y) % 4 == 0)
			return 1;
		const unsigned largest = (1u << v.bitDepth) - 1;
		return unsigned(x * 7919 + y * 104729 + s * 7727) % (largest + 1);
	}

	/// Writes the variant's picture with libpng; false when libpng fails.
	bool writeVariant(const Variant& v, const std::filesystem::path& path, unsigned indices)
	{
		std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png ? png_create_info_struct(png) : nullptr;
		if (!file || !info)
			return false;
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_write_struct(&png, &info);
			return false;
		}
		png_init_io(png, file.get());
		png_set_IHDR(png, info, kWidth, kHeight, v.bitDepth, v.colourType,
					 v.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
					 PNG_FILTER_TYPE_DEFAULT);
		std::array<png_color, 256> palette{};
		std::array<png_byte, 256> alphas{};
		if (v.colourType == PNG_COLOR_TYPE_PALETTE)
		{
			for (int i = 0; i < v.paletteEntries; ++i)
			{
				palette[size_t(i)] = {png_byte(40 * i + 3), png_byte(255 - 30 * i), png_byte(17 * i * i)};
				alphas[size_t(i)] = png_byte(i * 60);
			}
			png_set_PLTE(png, info, palette.data(), v.paletteEntries);
			if (v.transparency)
				png_set_tRNS(png, info, alphas.data(), v.paletteEntries - 1, nullptr);
		}
		else if (v.transparency)
		{
			png_color_16 colour{};
			colour.gray = colour.red = colour.green = colour.blue = 1;
			png_set_tRNS(png, info, nullptr, 0, &colour);
		}
		png_write_info(png, info);
		const int samples = samplesPerPixel(v.colourType);
		const size_t rowBytes = (size_t(kWidth) * size_t(samples) * size_t(v.bitDepth) + 7) / 8;
		std::vector<std::vector<png_byte>> rows(kHeight, std::vector<png_byte>(rowBytes, 0));
		for (int y = 0; y < kHeight; ++y)
			for (int x = 0; x < kWidth; ++x)
				for (int s = 0; s < samples; ++s)
				{
					const unsigned value = sampleAt(v, x, y, s, indices);
					const size_t bit = (size_t(x) * size_t(samples) + size_t(s)) * size_t(v.bitDepth);
					if (v.bitDepth == 16)
					{
						rows[size_t(y)][bit / 8] = png_byte(value >> 8);
						rows[size_t(y)][bit / 8 + 1] = png_byte(value & 0xff);
					}
					else
						rows[size_t(y)][bit / 8] |= png_byte(value << (8 - v.bitDepth - bit % 8));
				}
		std::vector<png_bytep> pointers;
		for (auto& row : rows)
			pointers.push_back(row.data());
		png_write_image(png, pointers.data());
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		return true;
	}

	/// libpng's decoding as RGBA, 16-bit samples as 16-bit values; whether the picture has alpha.
	struct Decoded
	{
		std::vector<unsigned> rgba;
		bool alpha = false;
	};

	Decoded decodeWithLibpng(const std::filesystem::path& path)
	{
		Decoded decoded;
		std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png ? png_create_info_struct(png) : nullptr;
		if (!file || !info)
			return decoded;
		std::vector<std::vector<png_byte>> rows;
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_read_struct(&png, &info, nullptr);
			return {};
		}
		png_init_io(png, file.get());
		png_read_info(png, info);
		decoded.alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
		const bool sixteen = png_get_bit_depth(png, info) == 16;
		png_set_expand(png);
		png_set_tRNS_to_alpha(png);
		png_set_gray_to_rgb(png);
		png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
		png_set_interlace_handling(png);
		png_read_update_info(png, info);
		rows.assign(kHeight, std::vector<png_byte>(png_get_rowbytes(png, info)));
		std::vector<png_bytep> pointers;
		for (auto& row : rows)
			pointers.push_back(row.data());
		png_read_image(png, pointers.data());
		png_read_end(png, nullptr);
		png_destroy_read_struct(&png, &info, nullptr);
		for (const auto& row : rows)
			for (size_t i = 0; i < size_t(kWidth) * 4; ++i)
				decoded.rgba.push_back(sixteen ? unsigned(row[2 * i] << 8 | row[2 * i + 1]) : row[i]);
		return decoded;
	}

	/// The reader's image as RGBA: grey repeated, alpha the largest value where it has none.
	std::vector<unsigned> readerRgba(const MemImage& mem)
	{
		const int channels = mem.descriptor().channels;
		const unsigned opaque = mem.descriptor().pixelType == PixelType::UShort ? 0xffff : 0xff;
		std::vector<unsigned> rgba;
		for (int y = 0; y < mem.descriptor().height; ++y)
			for (int x = 0; x < mem.descriptor().width; ++x)
				for (int c = 0; c < 4; ++c)
				{
					const int source = channels == 1 ? (c < 3 ? 0 : -1) : c < channels ? c : -1;
					rgba.push_back(source < 0 ? opaque : unsigned(mem.value(x, y, 0, source)));
				}
		return rgba;
	}

	std::vector<Variant> everyVariant()
	{
		const std::vector<std::pair<int, std::vector<int>>> depths = {
			{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
			{PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
			{PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
		};
		std::vector<Variant> variants;
		for (const auto& [type, bits] : depths)
			for (const int depth : bits)
				for (const bool transparency : {false, true})
					for (const bool interlaced : {false, true})
						if (!transparency || !(type & PNG_COLOR_MASK_ALPHA))
							variants.push_back({type, depth, transparency, interlaced,
												type == PNG_COLOR_TYPE_PALETTE ? std::min(1 << depth, 5) : 0});
		return variants;
	}
}

TEST(PngVariants, EveryVariantReadsAsLibpngDecodesIt)
{
	QTemporaryDir dir;
	for (const Variant& v : everyVariant())
	{
		const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / (v.name() + ".png");
		ASSERT_TRUE(writeVariant(v, path, unsigned(v.paletteEntries))) << v.name();
		const Decoded expected = decodeWithLibpng(path);
		ASSERT_EQ(expected.rgba.size(), size_t(kWidth * kHeight * 4)) << v.name();
		auto read = PngIO::read(path);
		ASSERT_TRUE(read) << v.name() << ": " << read.error();
		const MemImage& mem = *read.value()->mem(0);
		EXPECT_EQ(mem.descriptor().pixelType, v.bitDepth == 16 ? PixelType::UShort : PixelType::UByte) << v.name();
		EXPECT_EQ(mem.descriptor().channels == 4, expected.alpha) << v.name();
		EXPECT_EQ(readerRgba(mem), expected.rgba) << v.name();
	}
}

// A palette index beyond the palette stands for no colour: the picture is refused with one line
// naming the file and the index, never read with a colour made up for those pixels.
TEST(PngVariants, PaletteIndicesBeyondThePaletteAreRefused)
{
	QTemporaryDir dir;
	for (const int depth : {2, 4, 8})
		for (const bool interlaced : {false, true})
		{
			// Indices run through one more than the entries written: the last is beyond them.
			const Variant v{PNG_COLOR_TYPE_PALETTE, depth, false, interlaced, 3};
			const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / (v.name() + ".png");
			ASSERT_TRUE(writeVariant(v, path, 4)) << v.name();
			Log::Capture capture(Log::Warning);
			auto read = PngIO::read(path);
			ASSERT_FALSE(read) << v.name();
			EXPECT_NE(read.error().find(path.string()), std::string::npos) << read.error();
			EXPECT_NE(read.error().find("palette index 3, beyond the palette's 3 entries"), std::string::npos)
				<< read.error();
		}
}
