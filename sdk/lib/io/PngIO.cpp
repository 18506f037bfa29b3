#include "sdk/lib/io/PngIO.h"

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <fmt/format.h>

#include <cstring>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view pngIOCategory = "PngIO";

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

		QSaveFile out(QString::fromStdString(file));
		if (!out.open(QIODevice::WriteOnly))
			return IoStatus::failure(pngIOCategory,
			                         fmt::format("Cannot write \"{}\": {}", file, out.errorString().toStdString()));
		QImageWriter writer(&out, "png");
		if (!writer.write(image) || !out.commit())
			return IoStatus::failure(
			    pngIOCategory,
			    fmt::format("Cannot write \"{}\": {}", file,
			                (writer.error() != QImageWriter::UnknownError ? writer.errorString() : out.errorString())
			                    .toStdString()));
		return IoStatus::success();
	}
} // namespace Quorvane
