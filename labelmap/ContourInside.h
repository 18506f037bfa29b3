#pragma once
// The inside of one rasterised contour, kept only over a box of its frame's grid: a contour's mask
// costs memory for its own extent, not for the whole frame. The grid is the frame's elements read
// as rows of `gridWidth` (slices and channels follow the rows of the first slice).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvane::Seg
{
	struct ContourInside
	{
		std::size_t gridWidth = 0, gridRows = 0;
		/// Grid element of the box's first element, and the box's size.
		std::size_t x0 = 0, y0 = 0, width = 0, rows = 0;
		/// width × rows elements, 1 inside, anything else outside.
		std::vector<std::uint8_t> pixels;

		/// Whether grid element (x, y) is inside.
		bool holds(std::size_t x, std::size_t y) const
		{
			return x >= x0 && y >= y0 && x - x0 < width && y - y0 < rows && pixels[(y - y0) * width + (x - x0)] == 1;
		}

		/// The part of a whole grid of `gridWidth` × `gridRows` elements that holds its 1s.
		static ContourInside croppedFrom(const std::uint8_t* grid, std::size_t gridWidth, std::size_t gridRows);
	};
}
