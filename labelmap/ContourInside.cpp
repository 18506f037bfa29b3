/*
 * Scans a whole mask grid for the bounding box of its 1s, then copies that box row by row into a
 * small buffer.
 */
#include "labelmap/ContourInside.h"

#include <algorithm>

namespace Quorvane::Seg
{
	ContourInside ContourInside::croppedFrom(const std::uint8_t* grid, std::size_t gridWidth, std::size_t gridRows)
	{
		ContourInside inside;
		inside.gridWidth = gridWidth;
		inside.gridRows = gridRows;
		// The bounds start inverted, so a non-empty grid without a 1 ends with x0 above x1 and
		// keeps a 0 × 0 box.
		std::size_t x0 = gridWidth, x1 = 0, y0 = gridRows, y1 = 0;
		for (std::size_t y = 0; y < gridRows; ++y)
			for (std::size_t x = 0; x < gridWidth; ++x)
				if (grid[y * gridWidth + x] == 1)
				{
					x0 = std::min(x0, x);
					x1 = std::max(x1, x);
					y0 = std::min(y0, y);
					y1 = std::max(y1, y);
				}
		if (x0 > x1 || y0 > y1)
			return inside;
		inside.x0 = x0;
		inside.y0 = y0;
		inside.width = x1 - x0 + 1;
		// Both bounds are inclusive: 1s in rows 3 to 5 give 3 rows.
		inside.rows = y1 - y0 + 1;
		inside.pixels.resize(inside.width * inside.rows);
		for (std::size_t y = 0; y < inside.rows; ++y)
			std::copy_n(grid + (y0 + y) * gridWidth + x0, inside.width, inside.pixels.data() + y * inside.width);
		return inside;
	}
}
