#pragma once
// Small previews of image sets: the middle slice of the focused frame (across its z axis), fitted
// into a square, drawn as a slice view draws it (window and level, or label colours) over a
// background colour.

#include "sdk/lib/image/MemImage.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class ThumbnailManager
	{
	public:
		static ThumbnailManager& instance();

		/// An RGBA unsigned 8-bit image of `size` × `size` pixels, first row at the top; null when
		/// the set has no frame, the size is not positive or nothing could be rendered.
		std::unique_ptr<MemImage> renderThumbnail(const SharedImageSet& set, int size, const Eigen::Vector4f& background);
	};
}
