#pragma once
// Dilation or erosion of a label scratch image by a size in pixels, run as a chain of square
// (Chebyshev) passes of at most five pixels each: 12 runs as 5, 5 and 2.

#include "sdk/lib/image/TypedImage.h"

#include <cstdint>

namespace Quorvane::Seg
{
	/// In place; nothing for a size below 1 or when a pass cannot get memory.
	void morphologyInPasses(TypedImage<std::uint8_t>& image, bool dilate, int size);
}
