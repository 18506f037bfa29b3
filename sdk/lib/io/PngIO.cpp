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
#include <cstring>
#include <fstream>
#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view pngIOCategory = "PngIO";

		/// Largest picture checked, in bytes of decoded rows.
		constexpr std::uint64_t maxDecodedBytes = std::uint64_t(1) << 30;

		/// The first error libpng reports; its warnings are of no interest here.
		void keepError(png_structp png, png_const_charp message)
		{
			*static_cast<std::string*>(png_get_error_ptr(png)) = message;
			png_longjmp(png, 1);
		}
		void ignoreWarning(png_structp, png_const_charp) {}

		/// Decodes every row and every chunk up to the end once, with handlers that keep libpng's
		/// messages instead of printing them: empty when the file is sound, else libpng's reason.
		/// (The toolkit's decoder would print them on standard error.)
		std::string decodeProblem(const std::filesystem::path& path)
		{
			std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
			if (!file)
				return std::strerror(errno);
			// Everything the error path touches lives on the heap and is not changed after setjmp.
			struct Decoder
			{
				std::string message;
				std::vector<png_byte> row;
				png_structp png = nullptr;
				png_infop info = nullptr;
				~Decoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
			};
			const auto decoder = std::make_unique<Decoder>();
			decoder->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder->message, keepError, ignoreWarning);
			decoder->info = decoder->png ? png_create_info_struct(decoder->png) : nullptr;
			if (!decoder->info)
				return "not enough memory";
			png_structp png = decoder->png;
			png_infop info = decoder->info;
			if (setjmp(png_jmpbuf(png)))
			{
				// libpng's word for a file that ends too early.
				if (decoder->message == "Read Error")
					return "the file ends before its image data does (cut short?)";
				return decoder->message.empty() ? "the PNG data is broken" : decoder->message;
			}
			png_init_io(png, file.get());
			png_read_info(png, info);
			const int passes = png_set_interlace_handling(png);
			png_read_update_info(png, info);
			const std::uint64_t rowBytes = png_get_rowbytes(png, info);
			const std::uint32_t height = png_get_image_height(png, info);
			if (rowBytes * height > maxDecodedBytes)
				png_error(png, "the image is too large");
			decoder->row.resize(std::size_t(rowBytes));
			for (int pass = 0; pass < passes; ++pass)
				for (std::uint32_t y = 0; y < height; ++y)
					png_read_row(png, decoder->row.data(), nullptr);
			png_read_end(png, nullptr);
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

		/// The QImage format that holds a PNG's pixels unchanged, and the matching element layout.
		QImage::Format storageFormat(const QImage& image, PixelType& type, int& channels)
		{
			switch (image.format())
			{
			case QImage::Format_Grayscale8:
				type = PixelType::UByte;
				channels = 1;
				return QImage::Format_Grayscale8;
			case QImage::Format_Grayscale16:
				type = PixelType::UShort;
				channels = 1;
				return QImage::Format_Grayscale16;
			case QImage::Format_RGBX64:
			case QImage::Format_RGBA64:
			case QImage::Format_RGBA64_Premultiplied:
				type = PixelType::UShort;
				channels = 4;
				return QImage::Format_RGBA64;
			default:
				break;
			}
			type = PixelType::UByte;
			if (image.hasAlphaChannel())
			{
				channels = 4;
				return QImage::Format_RGBA8888;
			}
			if (image.allGray())
			{
				channels = 1;
				return QImage::Format_Grayscale8;
			}
			channels = 3;
			return QImage::Format_RGB888;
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
		// The decoder behind the toolkit prints its errors; a first pass finds them quietly.
		if (const std::string problem = decodeProblem(path); !problem.empty())
			return Result::failure(pngIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
		QImageReader reader(QString::fromStdString(path.string()), "png");
		QImage image = reader.read();
		if (image.isNull())
			return Result::failure(
			    pngIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), reader.errorString().toStdString()));
		PixelType type = PixelType::UByte;
		int channels = 1;
		const QImage::Format format = storageFormat(image, type, channels);
		const bool dropAlpha = format == QImage::Format_RGBA64 && !image.hasAlphaChannel();
		image = image.convertToFormat(format);
		if (image.isNull())
			return Result::failure(pngIOCategory, fmt::format("Cannot read \"{}\": not enough memory", path.string()));

		ImageDescriptor desc(type, image.width(), image.height(), 1, dropAlpha ? 3 : channels);
		auto mem = MemImage::create(desc);
		if (!mem)
			return Result::failure(pngIOCategory, fmt::format("Cannot read \"{}\": not enough memory", path.string()));
		const std::size_t typeSize = desc.typeSize();
		const std::size_t rowBytes = std::size_t(desc.width) * std::size_t(desc.channels) * typeSize;
		auto* target = static_cast<unsigned char*>(mem->pointer());
		for (int y = 0; y < desc.height; ++y)
		{
			const uchar* row = image.constScanLine(y);
			unsigned char* out = target + std::size_t(y) * rowBytes;
			if (!dropAlpha)
				std::memcpy(out, row, rowBytes);
			else
				for (int x = 0; x < desc.width; ++x)
					std::memcpy(out + std::size_t(x) * 3 * typeSize, row + std::size_t(x) * 4 * typeSize, 3 * typeSize);
		}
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
