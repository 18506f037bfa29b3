#pragma once
// PNG images as one-frame image sets, read through libpng and written through Qt: grey 8- and
// 16-bit, RGB and RGBA 8- and 16-bit. Samples are expanded as libpng expands them: grey below 8
// bits to 8, palettes to RGB, a transparent colour to an alpha channel; grey with alpha becomes
// RGBA, and an 8-bit RGB picture whose every pixel is grey is kept as grey. A palette index
// beyond the palette is refused. PNG carries no geometry:
// spacing 1 (not metric) and the identity matrix.

#include "sdk/lib/io/IoResult.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <QImage>

#include <filesystem>
#include <memory>

namespace Quorvane
{
	class PngIO
	{
	public:
		static IoResult<std::unique_ptr<SharedImageSet>> read(const std::filesystem::path& path);
		/// Writes the focused frame, which must be 2D unsigned 8- or 16-bit with 1, 3 or 4 channels.
		static IoStatus write(const SharedImageSet& set, const std::filesystem::path& path);
		/// Writes a picture as PNG; the file appears whole or not at all.
		static IoStatus writeImage(const QImage& image, const std::filesystem::path& path);
	};
} // namespace Quorvane
