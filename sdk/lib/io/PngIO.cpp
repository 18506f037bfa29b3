#include "sdk/lib/io/PngIO.h"

#include "sdk/lib/io/AtomicFile.h"
#include "sdk/lib/io/InputFileCheck.h"

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QBuffer>
#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <cstring>
#include <fstream>
#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view pngIOCategory = "PngIO";

		/// Most memory a picture may take while it is read, in bytes: the toolkit's decoded picture
		/// and the image kept from it together.
		constexpr std::uint64_t maxReadBytes = std::uint64_t(1) << 30;

		/// The bytes reading the picture `png` describes takes at once, at most: the toolkit's
		/// decoder keeps 1-bit grey and palette pictures at 1 bit per pixel, other grey and palette
		/// pictures at 8, 16-bit grey at 16 (64 with a transparent colour), other 16-bit pictures
		/// at 64 and the rest at 32, in rows of whole 32-bit words, with a row pointer each; the
		/// image kept holds 8-bit grey, RGB or RGBA, 16-bit grey or 16-bit RGBA (see `keptLayout`).
		std::uint64_t bytesToRead(png_structp png, png_infop info)
		{
			const std::uint64_t width = png_get_image_width(png, info);
			const std::uint64_t height = png_get_image_height(png, info);
			const int bitDepth = png_get_bit_depth(png, info);
			const int colourType = png_get_color_type(png, info);
			const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
			const bool indexed = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE;
			bool greyPalette = colourType == PNG_COLOR_TYPE_GRAY;
			if (colourType == PNG_COLOR_TYPE_PALETTE)
			{
				png_colorp palette = nullptr;
				int entries = 0;
				greyPalette = png_get_PLTE(png, info, &palette, &entries) != 0;
				for (int i = 0; greyPalette && i < entries; ++i)
					greyPalette = palette[i].red == palette[i].green && palette[i].green == palette[i].blue;
			}
			std::uint64_t decodedBits = 32;
			std::uint64_t keptBytes = (colourType & PNG_COLOR_MASK_ALPHA) || transparentColour ? 4 : 3;
			if (bitDepth == 16)
			{
				const bool grey = colourType == PNG_COLOR_TYPE_GRAY && !transparentColour;
				decodedBits = grey ? 16 : 64;
				keptBytes = grey ? 2 : 8;
			}
			else if (indexed)
			{
				decodedBits = bitDepth == 1 ? 1 : 8;
				if (greyPalette && !transparentColour)
					keptBytes = 1;
			}
			const std::uint64_t decodedRow = (width * decodedBits + 31) / 32 * 4;
			return (decodedRow + sizeof(void*)) * height + width * height * keptBytes + 2 * decodedRow;
		}

		/// Ends the decoding with a refusal that names what reading would take. The text is kept in
		/// `text`, which outlives the jump out of png_error (that skips the destructors on its way).
		[[noreturn, gnu::noinline]] void refuseTooLarge(png_structp png, std::uint64_t bytes, std::string& text)
		{
			text = fmt::format("the image is too large: reading it would take {} MiB, more than {} MiB",
			                   (bytes + (1 << 20) - 1) >> 20, maxReadBytes >> 20);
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

		/// The transparent grey of a grey picture of 2 to 8 bits: its sample value, which indexes
		/// the toolkit's colour table, and that grey on 8 bits.
		struct TransparentGrey
		{
			int sample = 0;
			int level = 0;
		};

		std::optional<TransparentGrey> transparentGreyOf(png_structp png, png_infop info)
		{
			const int bitDepth = png_get_bit_depth(png, info);
			png_color_16p colour = nullptr;
			if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || bitDepth < 2 || bitDepth > 8 ||
				!png_get_tRNS(png, info, nullptr, nullptr, &colour) || !colour)
				return std::nullopt;
			const int largest = (1 << bitDepth) - 1;
			if (colour->gray > largest)
				return std::nullopt;
			return TransparentGrey{colour->gray, colour->gray * 255 / largest};
		}

		/// The toolkit's decoder gives the transparent grey of a grey picture of 2 to 8 bits as
		/// transparent black in its colour table; the grey stays, with alpha 0, as libpng gives it.
		void keepTransparentGrey(QImage& image, const TransparentGrey& grey)
		{
			if (image.format() == QImage::Format_Indexed8 && grey.sample < image.colorCount())
				image.setColor(grey.sample, qRgba(grey.level, grey.level, grey.level, 0));
		}

		/// Decodes every row and every chunk up to the end once, with handlers that keep libpng's
		/// messages instead of printing them: empty when the file is sound, else libpng's reason;
		/// its warnings are added to `warnings`, and the transparent grey of a grey picture of 2
		/// to 8 bits is kept in `transparentGrey`. A chunk that fails its checksum is an error,
		/// also an ancillary one, which libpng would otherwise drop with a warning: a dropped tRNS
		/// loses the picture's transparency.
		std::string decodeProblem(const std::filesystem::path& path, std::vector<std::string>& warnings,
								  std::optional<TransparentGrey>& transparentGrey)
		{
			std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
			if (!file)
				return std::strerror(errno);
			// Everything the error path touches lives on the heap and is not changed after setjmp.
			struct Decoder
			{
				PngMessages messages;
				std::string tooLarge;
				std::vector<png_byte> row;
				png_structp png = nullptr;
				png_infop info = nullptr;
				~Decoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
			};
			const auto decoder = std::make_unique<Decoder>();
			decoder->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder->messages, keepError, keepWarning);
			decoder->info = decoder->png ? png_create_info_struct(decoder->png) : nullptr;
			if (!decoder->info)
				return "not enough memory";
			png_structp png = decoder->png;
			png_infop info = decoder->info;
			if (setjmp(png_jmpbuf(png)))
			{
				// libpng's word for a file that ends too early.
				if (decoder->messages.error == "Read Error")
					return "the file ends before its image data does (cut short?)";
				return decoder->messages.error.empty() ? "the PNG data is broken" : decoder->messages.error;
			}
			png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
			png_init_io(png, file.get());
			png_read_info(png, info);
			if (const std::uint64_t bytes = bytesToRead(png, info); bytes > maxReadBytes)
				refuseTooLarge(png, bytes, decoder->tooLarge);
			const int passes = png_set_interlace_handling(png);
			png_read_update_info(png, info);
			const std::uint64_t rowBytes = png_get_rowbytes(png, info);
			const std::uint32_t height = png_get_image_height(png, info);
			decoder->row.resize(std::size_t(rowBytes));
			for (int pass = 0; pass < passes; ++pass)
				for (std::uint32_t y = 0; y < height; ++y)
					png_read_row(png, decoder->row.data(), nullptr);
			png_read_end(png, nullptr);
			warnings = decoder->messages.warnings;
			transparentGrey = transparentGreyOf(png, info);
			return {};
		}

		/// Whether the file starts with the eight bytes every PNG file starts with.
		bool hasPngSignature(const std::filesystem::path& path)
		{
			constexpr char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
			char head[8] = {};
			std::ifstream in(path, std::ios::binary);
			return in.read(head, sizeof(head)) && std::memcmp(head, signature, sizeof(head)) == 0;
		}

		/// The element layout kept for a decoded picture: grey as 8- or 16-bit grey, other 16-bit
		/// pictures as 16-bit RGBA (RGB when opaque), the rest as 8-bit RGBA, grey or RGB.
		ImageDescriptor keptLayout(const QImage& image)
		{
			PixelType type = PixelType::UByte;
			int channels = 3;
			switch (image.format())
			{
			case QImage::Format_Grayscale8:
				channels = 1;
				break;
			case QImage::Format_Grayscale16:
				type = PixelType::UShort;
				channels = 1;
				break;
			case QImage::Format_RGBX64:
			case QImage::Format_RGBA64:
			case QImage::Format_RGBA64_Premultiplied:
				type = PixelType::UShort;
				channels = image.hasAlphaChannel() ? 4 : 3;
				break;
			default:
				channels = image.hasAlphaChannel() ? 4 : image.allGray() ? 1 : 3;
				break;
			}
			return ImageDescriptor(type, image.width(), image.height(), 1, channels);
		}

		/// Copies the pixels of `image` into `target`, laid out as `desc` (from `keptLayout`), row
		/// by row: no converted copy of the whole picture is made.
		void copyPixels(const QImage& image, const ImageDescriptor& desc, unsigned char* target)
		{
			const std::size_t width = std::size_t(desc.width);
			const std::size_t channels = std::size_t(desc.channels);
			const std::size_t rowBytes = width * channels * desc.typeSize();
			const QVector<QRgb> colours = image.colorTable();
			for (int y = 0; y < desc.height; ++y)
			{
				const uchar* row = image.constScanLine(y);
				unsigned char* out = target + std::size_t(y) * rowBytes;
				switch (image.format())
				{
				case QImage::Format_Grayscale8:
				case QImage::Format_Grayscale16:
					std::memcpy(out, row, rowBytes);
					continue;
				case QImage::Format_RGBX64:
				case QImage::Format_RGBA64:
					for (std::size_t x = 0; x < width; ++x)
						std::memcpy(out + x * channels * 2, row + x * 8, channels * 2);
					continue;
				case QImage::Format_RGBA64_Premultiplied:
					for (std::size_t x = 0; x < width; ++x)
					{
						const QRgba64 c = image.pixelColor(int(x), y).rgba64();
						const std::uint16_t components[4] = {c.red(), c.green(), c.blue(), c.alpha()};
						std::memcpy(out + x * channels * 2, components, channels * 2);
					}
					continue;
				default:
					break;
				}
				for (std::size_t x = 0; x < width; ++x)
				{
					QRgb c = 0;
					switch (image.format())
					{
					case QImage::Format_Mono:
						c = colours.value((row[x >> 3] >> (7 - (x & 7))) & 1);
						break;
					case QImage::Format_Indexed8:
						c = colours.value(row[x]);
						break;
					case QImage::Format_RGB32:
					case QImage::Format_ARGB32:
						c = reinterpret_cast<const QRgb*>(row)[x];
						break;
					default:
						c = image.pixelColor(int(x), y).rgba();
						break;
					}
					const unsigned char components[4] = {uchar(qRed(c)), uchar(qGreen(c)), uchar(qBlue(c)), uchar(qAlpha(c))};
					std::memcpy(out + x * channels, components, channels);
				}
			}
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
		// The decoder behind the toolkit prints its errors; a first pass finds them quietly, and
		// its warnings go to the log.
		std::vector<std::string> warnings;
		std::optional<TransparentGrey> transparentGrey;
		if (const std::string problem = decodeProblem(path, warnings, transparentGrey); !problem.empty())
			return Result::failure(pngIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
		for (const std::string& warning : warnings)
			QV_LOG(Log::Warning, pngIOCategory, fmt::format("\"{}\": {}", path.string(), warning));
		QImageReader reader(QString::fromStdString(path.string()), "png");
		QImage image = reader.read();
		if (image.isNull())
			return Result::failure(
			    pngIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), reader.errorString().toStdString()));
		if (transparentGrey)
			keepTransparentGrey(image, *transparentGrey);
		// Pixels go straight from the decoded picture into the image: a converted copy of the
		// whole picture would take up to four times its memory once more.
		const ImageDescriptor desc = keptLayout(image);
		auto mem = MemImage::create(desc);
		if (!mem)
			return Result::failure(pngIOCategory, fmt::format("Cannot read \"{}\": not enough memory", path.string()));
		copyPixels(image, desc, static_cast<unsigned char*>(mem->pointer()));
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
