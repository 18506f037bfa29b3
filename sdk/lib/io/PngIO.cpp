#include "sdk/lib/io/PngIO.h"

#include "sdk/lib/io/AtomicFile.h"
#include "sdk/lib/io/InputFileCheck.h"

#include <QImage>
#include <QImageWriter>
#include <QBuffer>
#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <cstring>
#include <fstream>
#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view pngIOCategory = "PngIO";

		/// Most memory a picture may take while it is read, in bytes.
		constexpr std::uint64_t maxReadBytes = std::uint64_t(1) << 30;

		/// Ends the decoding with a refusal that names what reading would take. The text is kept in
		/// `text`, which outlives the jump out of png_error (that skips the destructors on its way).
		[[noreturn, gnu::noinline]] void refuseTooLarge(png_structp png, std::uint64_t bytes, std::string& text)
		{
			text = fmt::format("the image is too large: reading it would take {} MiB, more than {} MiB",
			                   (bytes + (1 << 20) - 1) >> 20, maxReadBytes >> 20);
			png_error(png, text.c_str());
		}

		/// Ends the decoding with a refusal of a palette index beyond the palette: the PNG format
		/// gives such a pixel no colour, and no colour is made up for it.
		[[noreturn, gnu::noinline]] void refuseIndexBeyondPalette(png_structp png, int index, int entries,
		                                                          std::string& text)
		{
			text = fmt::format("a pixel has palette index {}, beyond the palette's {} entries", index, entries);
			png_error(png, text.c_str());
		}

		/// What libpng reports while decoding: its first error, and its warnings in order.
		struct PngMessages
		{
			std::string error;
			std::vector<std::string> warnings;
		};

		void keepError(png_structp png, png_const_charp message)
		{
			static_cast<PngMessages*>(png_get_error_ptr(png))->error = message;
			png_longjmp(png, 1);
		}
		void keepWarning(png_structp png, png_const_charp message)
		{
			static_cast<PngMessages*>(png_get_error_ptr(png))->warnings.emplace_back(message);
		}

		/// Whether every pixel of an 8-bit RGB image is grey.
		bool everyPixelGrey(const MemImage& image)
		{
			const auto* rgb = static_cast<const unsigned char*>(image.pointer());
			const std::size_t pixels = std::size_t(image.descriptor().width) * std::size_t(image.descriptor().height);
			for (std::size_t i = 0; i < pixels; ++i)
				if (rgb[3 * i] != rgb[3 * i + 1] || rgb[3 * i] != rgb[3 * i + 2])
					return false;
			return true;
		}

		/// The grey of an 8-bit RGB image whose every pixel is grey; null without memory for it.
		std::unique_ptr<MemImage> greyOf(const MemImage& rgb)
		{
			ImageDescriptor desc = rgb.descriptor();
			desc.setDimensions(desc.dimensions(), 1);
			auto grey = MemImage::create(desc);
			if (!grey)
				return nullptr;
			const auto* in = static_cast<const unsigned char*>(rgb.pointer());
			auto* out = static_cast<unsigned char*>(grey->pointer());
			const std::size_t pixels = std::size_t(desc.width) * std::size_t(desc.height);
			for (std::size_t i = 0; i < pixels; ++i)
				out[i] = in[3 * i];
			return grey;
		}

		/// The decoder's state. Everything the error path touches lives here, on the heap, and is
		/// not changed after setjmp.
		struct Decoder
		{
			PngMessages messages;
			std::string refusal;
			std::unique_ptr<MemImage> image;
			std::vector<png_byte> row;
			png_structp png = nullptr;
			png_infop info = nullptr;
			~Decoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
		};

		/// Runs libpng over the whole file, up to its last chunk; false when libpng stopped with an
		/// error (kept in the decoder's messages). With `keep` the image is decoded into the
		/// decoder's image, else into one row only: a first pass finds a broken file before the
		/// image's memory is taken, and checks a palette's indices. The text of messages is made
		/// by the caller: nothing here may be left half-changed by the jump out of libpng.
		bool runDecoder(Decoder& decoder, FILE* file, bool keep)
		{
			png_structp png = decoder.png;
			png_infop info = decoder.info;
			if (setjmp(png_jmpbuf(png)))
				return false;
			png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
			png_init_io(png, file);
			png_read_info(png, info);
			const int colourType = png_get_color_type(png, info);
			const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
			const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
			const std::uint64_t width = png_get_image_width(png, info);
			const std::uint64_t height = png_get_image_height(png, info);
			// The image kept: grey, RGB or RGBA, in 8 or 16 bits.
			const int channels = (colourType & PNG_COLOR_MASK_ALPHA) || transparentColour ? 4
			                     : (colourType & PNG_COLOR_MASK_COLOR)                   ? 3
			                                                                              : 1;
			const PixelType type = png_get_bit_depth(png, info) == 16 ? PixelType::UShort : PixelType::UByte;
			const std::uint64_t rowBytes = width * std::uint64_t(channels) * (type == PixelType::UShort ? 2 : 1);
			// The image, a grey copy of an RGB one whose every pixel is grey, and libpng's rows.
			const bool mayTurnGrey = type == PixelType::UByte && channels == 3;
			if (const std::uint64_t bytes = rowBytes * height + (mayTurnGrey ? width * height : 0) + 2 * rowBytes;
			    bytes > maxReadBytes)
				refuseTooLarge(png, bytes, decoder.refusal);

			// The first pass sees a palette's indices, a byte each, to check them.
			const bool checkIndices = !keep && palette;
			if (checkIndices)
				png_set_packing(png);
			else
			{
				png_set_expand(png);
				if (channels == 4 && !(colourType & PNG_COLOR_MASK_COLOR))
					png_set_gray_to_rgb(png);
				if constexpr (std::endian::native == std::endian::little)
					png_set_swap(png);
			}
			const int passes = png_set_interlace_handling(png);
			png_read_update_info(png, info);
			if (keep)
			{
				if (png_get_rowbytes(png, info) != rowBytes)
					png_error(png, "the PNG decoder gave rows of another layout");
				decoder.image = MemImage::create(ImageDescriptor(type, int(width), int(height), 1, channels));
				if (!decoder.image)
					png_error(png, "not enough memory");
			}
			else
				decoder.row.resize(std::size_t(png_get_rowbytes(png, info)));
			auto rowAt = [&](std::uint64_t y) {
				return keep ? static_cast<png_bytep>(decoder.image->pointer()) + y * rowBytes : decoder.row.data();
			};
			png_colorp entries = nullptr;
			int entryCount = 0;
			if (palette)
				png_get_PLTE(png, info, &entries, &entryCount);
			// Interlaced pictures fill the rows pass by pass (the pixels of other passes in the one
			// row of the first pass are indices of the picture too).
			for (int pass = 0; pass < passes; ++pass)
				for (std::uint64_t y = 0; y < height; ++y)
				{
					png_read_row(png, rowAt(y), nullptr);
					if (checkIndices)
						if (const png_byte largest = *std::max_element(decoder.row.begin(), decoder.row.end());
						    largest >= entryCount)
							refuseIndexBeyondPalette(png, largest, entryCount, decoder.refusal);
				}
			png_read_end(png, nullptr);
			return true;
		}

		/// Decodes the picture with libpng, samples expanded as libpng expands them: grey below 8
		/// bits scaled to 8, palettes looked up, a transparent colour or grey as an alpha channel
		/// (alpha 0 at that colour, the largest value elsewhere), grey with alpha as RGBA, 16-bit
		/// samples kept. Handlers keep libpng's messages instead of printing them: null and the
		/// reason when the file is not sound; libpng's warnings are added to `warnings`. A chunk
		/// that fails its checksum is an error, also an ancillary one, which libpng would otherwise
		/// drop with a warning: a dropped tRNS loses the picture's transparency. Without `keep` no
		/// image comes back (see runDecoder).
		std::unique_ptr<MemImage> decode(const std::filesystem::path& path, bool keep, std::vector<std::string>& warnings,
		                                 std::string& problem)
		{
			std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
			if (!file)
			{
				problem = std::strerror(errno);
				return nullptr;
			}
			const auto decoder = std::make_unique<Decoder>();
			decoder->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder->messages, keepError, keepWarning);
			decoder->info = decoder->png ? png_create_info_struct(decoder->png) : nullptr;
			if (!decoder->info)
			{
				problem = "not enough memory";
				return nullptr;
			}
			if (!runDecoder(*decoder, file.get(), keep))
			{
				// libpng's word for a file that ends too early.
				if (decoder->messages.error == "Read Error")
					problem = "the file ends before its image data does (cut short?)";
				else
					problem = decoder->messages.error.empty() ? "the PNG data is broken" : decoder->messages.error;
				return nullptr;
			}
			warnings = decoder->messages.warnings;
			if (!keep)
				return nullptr;
			const ImageDescriptor desc = decoder->image->descriptor();
			if (desc.pixelType == PixelType::UByte && desc.channels == 3 && everyPixelGrey(*decoder->image))
			{
				std::unique_ptr<MemImage> grey = greyOf(*decoder->image);
				if (!grey)
					problem = "not enough memory";
				return grey;
			}
			return std::move(decoder->image);
		}

		/// Whether the file starts with the eight bytes every PNG file starts with.
		bool hasPngSignature(const std::filesystem::path& path)
		{
			constexpr char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
			char head[8] = {};
			std::ifstream in(path, std::ios::binary);
			return in.read(head, sizeof(head)) && std::memcmp(head, signature, sizeof(head)) == 0;
		}
	} // namespace

	IoResult<std::unique_ptr<SharedImageSet>> PngIO::read(const std::filesystem::path& path)
	{
		using Result = IoResult<std::unique_ptr<SharedImageSet>>;
		if (const std::string problem = inputFileProblem(path); !problem.empty())
			return Result::failure(pngIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
		if (!hasPngSignature(path))
			return Result::failure(pngIOCategory,
			                       fmt::format("Cannot read \"{}\": not a PNG file (no PNG signature)", path.string()));
		std::vector<std::string> warnings;
		std::string problem;
		std::unique_ptr<MemImage> mem;
		if (decode(path, false, warnings, problem); problem.empty())
			mem = decode(path, true, warnings, problem);
		if (!mem)
			return Result::failure(pngIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
		for (const std::string& warning : warnings)
			QV_LOG(Log::Warning, pngIOCategory, fmt::format("\"{}\": {}", path.string(), warning));
		auto set = std::make_unique<SharedImageSet>(std::move(mem));
		set->setName(path.stem().string());
		return Result(std::move(set));
	}

	IoStatus PngIO::write(const SharedImageSet& set, const std::filesystem::path& path)
	{
		const std::string file = path.string();
		const MemImage* mem = set.mem(-1);
		if (!mem)
			return IoStatus::failure(pngIOCategory, fmt::format("Cannot write \"{}\": no image", file));
		const ImageDescriptor desc = mem->descriptor();
		if (set.size() > 1)
			QV_LOG(Log::Warning, pngIOCategory, fmt::format("\"{}\" holds the focused frame only", file));
		QImage::Format format = QImage::Format_Invalid;
		if (desc.pixelType == PixelType::UByte)
			format = desc.channels == 1   ? QImage::Format_Grayscale8
			         : desc.channels == 3 ? QImage::Format_RGB888
			         : desc.channels == 4 ? QImage::Format_RGBA8888
			                              : QImage::Format_Invalid;
		else if (desc.pixelType == PixelType::UShort)
			format = desc.channels == 1   ? QImage::Format_Grayscale16
			         : desc.channels == 3 ? QImage::Format_RGBX64
			         : desc.channels == 4 ? QImage::Format_RGBA64
			                              : QImage::Format_Invalid;
		if (format == QImage::Format_Invalid || desc.slices != 1)
			return IoStatus::failure(
			    pngIOCategory,
			    fmt::format("Cannot write \"{}\": PNG holds 2D unsigned 8- or 16-bit images with 1, 3 or 4 "
			                "channels, not {} {}-channel {}",
			                file, desc.slices != 1 ? "3D" : "2D", desc.channels, Utils::pixelTypeName(desc.pixelType)));

		QImage image(desc.width, desc.height, format);
		if (image.isNull())
			return IoStatus::failure(pngIOCategory, fmt::format("Cannot write \"{}\": not enough memory", file));
		const std::size_t typeSize = desc.typeSize();
		const std::size_t rowBytes = std::size_t(desc.width) * std::size_t(desc.channels) * typeSize;
		const auto* source = static_cast<const unsigned char*>(mem->pointer());
		for (int y = 0; y < desc.height; ++y)
		{
			const unsigned char* in = source + std::size_t(y) * rowBytes;
			uchar* row = image.scanLine(y);
			if (format != QImage::Format_RGBX64)
				std::memcpy(row, in, rowBytes);
			else
				for (int x = 0; x < desc.width; ++x)
				{
					auto* px = reinterpret_cast<std::uint16_t*>(row) + std::size_t(x) * 4;
					std::memcpy(px, in + std::size_t(x) * 3 * typeSize, 3 * typeSize);
					px[3] = 0xffff;
				}
		}

		return writeImage(image, path);
	}

	IoStatus PngIO::writeImage(const QImage& image, const std::filesystem::path& path)
	{
		// Encoded in memory first, then written through the checked path of every other writer.
		QByteArray encoded;
		QBuffer buffer(&encoded);
		buffer.open(QIODevice::WriteOnly);
		QImageWriter writer(&buffer, "png");
		if (!writer.write(image))
			return IoStatus::failure(pngIOCategory, fmt::format("Cannot write \"{}\": the PNG encoder failed ({})",
			                                                    path.string(), writer.errorString().toStdString()));
		return saveFileAtomically(path, {std::span<const char>(encoded.constData(), std::size_t(encoded.size()))},
		                          pngIOCategory);
	}
} // namespace Quorvane
