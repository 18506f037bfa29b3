#pragma once
// A PNG file built chunk by chunk: any colour type, bit depth, palette and transparency, with
// exactly the scanlines given (or with image data cut short, for a header alone).

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{
	struct PngLayout
	{
		std::uint32_t width = 1, height = 1;
		int bitDepth = 8;
		int colourType = 0; ///< 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
		std::string palette = {};      ///< PLTE: three bytes per entry
		std::string transparency = {}; ///< tRNS as stored
	};

	inline std::string pngChunk(const std::string& type, const std::string& data)
	{
		std::string chunk;
		for (int shift : {24, 16, 8, 0})
			chunk += char((data.size() >> shift) & 0xff);
		const std::string body = type + data;
		chunk += body;
		const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
		for (int shift : {24, 16, 8, 0})
			chunk += char((crc >> shift) & 0xff);
		return chunk;
	}

	/// The file; `rows` are the unfiltered scanlines, each one without its filter byte. Empty
	/// `rows` give image data that end after the first bytes, so only the header can be read.
	inline std::string pngBytes(const PngLayout& layout, const std::vector<std::string>& rows)
	{
		auto bigEndian = [](std::uint32_t v) {
			return std::string{char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
		};
		std::string file = "\x89PNG\r\n\x1a\n";
		file += pngChunk("IHDR", bigEndian(layout.width) + bigEndian(layout.height) + char(layout.bitDepth) +
		                             char(layout.colourType) + std::string(3, '\0'));
		if (!layout.palette.empty())
			file += pngChunk("PLTE", layout.palette);
		if (!layout.transparency.empty())
			file += pngChunk("tRNS", layout.transparency);
		std::string raw;
		for (const std::string& row : rows)
			raw += '\0' + row;
		if (rows.empty())
			raw = std::string(64, '\0');
		std::string packed(compressBound(uLong(raw.size())), '\0');
		uLongf size = uLongf(packed.size());
		compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
		packed.resize(size);
		// Without rows, the stream is cut after its first bytes: the data end before the image does.
		file += pngChunk("IDAT", rows.empty() ? packed.substr(0, packed.size() / 2) : packed);
		file += pngChunk("IEND", "");
		return file;
	}
}
