#include "labelmap/OutlineRegion.h"

#include <algorithm>

namespace Quorvane::Seg
{
	namespace
	{
		/// One distinct, non-empty inside with its bounding box of columns and rows (inclusive).
		struct OutlineInside
		{
			const std::uint8_t* inside = nullptr;
			std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
			std::size_t area = 0;
		};

		bool outlineBoxHolds(const OutlineInside& outer, const OutlineInside& inner)
		{
			return outer.x0 <= inner.x0 && outer.x1 >= inner.x1 && outer.y0 <= inner.y0 && outer.y1 >= inner.y1;
		}

		/// Whether every element inside `inner` is inside `outer`, within `inner`'s box.
		bool outlineInsideHolds(const OutlineInside& outer, const OutlineInside& inner, std::size_t width)
		{
			for (std::size_t y = inner.y0; y <= inner.y1; ++y)
				for (std::size_t x = inner.x0; x <= inner.x1; ++x)
				{
					const std::size_t k = y * width + x;
					if (inner.inside[k] == 1 && outer.inside[k] != 1)
						return false;
				}
			return true;
		}
	}

	std::vector<std::uint8_t> outlineRegion(const std::vector<const std::uint8_t*>& insides, std::size_t width, std::size_t rows)
	{
		std::vector<OutlineInside> outlines;
		for (const std::uint8_t* inside : insides)
		{
			OutlineInside o;
			o.inside = inside;
			o.x0 = width;
			o.y0 = rows;
			for (std::size_t y = 0; y < rows; ++y)
				for (std::size_t x = 0; x < width; ++x)
					if (inside[y * width + x] == 1)
					{
						o.x0 = std::min(o.x0, x);
						o.x1 = std::max(o.x1, x);
						o.y0 = std::min(o.y0, y);
						o.y1 = std::max(o.y1, y);
						++o.area;
					}
			if (o.area == 0)
				continue;
			const bool repeated = std::any_of(outlines.begin(), outlines.end(), [&](const OutlineInside& other) {
				return other.area == o.area && outlineBoxHolds(other, o) && outlineBoxHolds(o, other) &&
					   outlineInsideHolds(other, o, width);
			});
			if (!repeated)
				outlines.push_back(o);
		}

		// Each outline adds its inside with the sign of its nesting: +1 for a region's outline, −1
		// for a hole's. Where the sum is positive, the label is.
		std::vector<int> winding(width * rows, 0);
		for (const OutlineInside& o : outlines)
		{
			int depth = 0;
			for (const OutlineInside& other : outlines)
				if (other.area > o.area && outlineBoxHolds(other, o) && outlineInsideHolds(other, o, width))
					++depth;
			const int sign = depth % 2 == 0 ? 1 : -1;
			for (std::size_t y = o.y0; y <= o.y1; ++y)
				for (std::size_t x = o.x0; x <= o.x1; ++x)
					if (o.inside[y * width + x] == 1)
						winding[y * width + x] += sign;
		}
		std::vector<std::uint8_t> region(width * rows, 0);
		for (std::size_t k = 0; k < region.size(); ++k)
			region[k] = winding[k] > 0 ? 1 : 0;
		return region;
	}
}
