#include "labelmap/OutlineRegion.h"

#include <algorithm>

namespace Quorvane::Seg
{
	namespace
	{
		/// One distinct, non-empty inside with its bounding box of grid columns and rows (inclusive).
		struct OutlineInside
		{
			const ContourInside* inside = nullptr;
			std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
			std::size_t area = 0;
		};

		bool outlineBoxHolds(const OutlineInside& outer, const OutlineInside& inner)
		{
			return outer.x0 <= inner.x0 && outer.x1 >= inner.x1 && outer.y0 <= inner.y0 && outer.y1 >= inner.y1;
		}

		/// Whether every element inside `inner` is inside `outer`, within `inner`'s box.
		bool outlineInsideHolds(const OutlineInside& outer, const OutlineInside& inner)
		{
			for (std::size_t y = inner.y0; y <= inner.y1; ++y)
				for (std::size_t x = inner.x0; x <= inner.x1; ++x)
					if (inner.inside->holds(x, y) && !outer.inside->holds(x, y))
						return false;
			return true;
		}

		OutlineInside outlineBounds(const ContourInside& inside)
		{
			OutlineInside o;
			o.inside = &inside;
			o.x0 = inside.gridWidth;
			o.y0 = inside.gridRows;
			for (std::size_t y = 0; y < inside.rows; ++y)
				for (std::size_t x = 0; x < inside.width; ++x)
					if (inside.pixels[y * inside.width + x] == 1)
					{
						o.x0 = std::min(o.x0, inside.x0 + x);
						o.x1 = std::max(o.x1, inside.x0 + x);
						o.y0 = std::min(o.y0, inside.y0 + y);
						o.y1 = std::max(o.y1, inside.y0 + y);
						++o.area;
					}
			return o;
		}

		/// The outlines listed under every cell of a coarse grid that their boxes reach: an outline
		/// whose box holds another's reaches the cell of the other's first corner, so that cell's
		/// list holds every candidate and no pair of far-apart outlines is compared.
		class OutlineCells
		{
		public:
			OutlineCells(std::size_t gridWidth, std::size_t gridRows)
				: m_columns((gridWidth + cellSize - 1) / cellSize)
				, m_cells(m_columns * ((gridRows + cellSize - 1) / cellSize))
			{
			}

			void add(const OutlineInside& o, std::size_t index)
			{
				for (std::size_t cy = o.y0 / cellSize; cy <= o.y1 / cellSize; ++cy)
					for (std::size_t cx = o.x0 / cellSize; cx <= o.x1 / cellSize; ++cx)
						m_cells[cy * m_columns + cx].push_back(index);
			}

			/// The outlines whose boxes reach the cell of `o`'s first corner, in the order added.
			const std::vector<std::size_t>& around(const OutlineInside& o) const
			{
				return m_cells[(o.y0 / cellSize) * m_columns + o.x0 / cellSize];
			}

		private:
			static constexpr std::size_t cellSize = 32;
			std::size_t m_columns;
			std::vector<std::vector<std::size_t>> m_cells;
		};
	}

	ContourInside outlineRegion(const std::vector<const ContourInside*>& insides)
	{
		ContourInside region;
		if (insides.empty())
			return region;
		region.gridWidth = insides.front()->gridWidth;
		region.gridRows = insides.front()->gridRows;

		std::vector<OutlineInside> outlines;
		OutlineCells cells(region.gridWidth, region.gridRows);
		for (const ContourInside* inside : insides)
		{
			const OutlineInside o = outlineBounds(*inside);
			if (o.area == 0)
				continue;
			const auto& near = cells.around(o);
			const bool repeated = std::any_of(near.begin(), near.end(), [&](std::size_t index) {
				const OutlineInside& other = outlines[index];
				return other.area == o.area && outlineBoxHolds(other, o) && outlineBoxHolds(o, other) && outlineInsideHolds(other, o);
			});
			if (repeated)
				continue;
			cells.add(o, outlines.size());
			outlines.push_back(o);
		}
		if (outlines.empty())
			return region;

		std::size_t x0 = region.gridWidth, x1 = 0, y0 = region.gridRows, y1 = 0;
		for (const OutlineInside& o : outlines)
		{
			x0 = std::min(x0, o.x0);
			x1 = std::max(x1, o.x1);
			y0 = std::min(y0, o.y0);
			y1 = std::max(y1, o.y1);
		}
		region.x0 = x0;
		region.y0 = y0;
		region.width = x1 - x0 + 1;
		region.rows = y1 - y0 + 1;

		// Each outline adds its inside with the sign of its nesting: +1 for a region's outline, −1
		// for a hole's. Where the sum is positive, the label is.
		std::vector<int> winding(region.width * region.rows, 0);
		for (const OutlineInside& o : outlines)
		{
			int depth = 0;
			for (const std::size_t index : cells.around(o))
			{
				const OutlineInside& other = outlines[index];
				if (other.area > o.area && outlineBoxHolds(other, o) && outlineInsideHolds(other, o))
					++depth;
			}
			const int sign = depth % 2 == 0 ? 1 : -1;
			for (std::size_t y = o.y0; y <= o.y1; ++y)
				for (std::size_t x = o.x0; x <= o.x1; ++x)
					if (o.inside->holds(x, y))
						winding[(y - y0) * region.width + (x - x0)] += sign;
		}
		region.pixels.resize(winding.size());
		for (std::size_t k = 0; k < winding.size(); ++k)
			region.pixels[k] = winding[k] > 0 ? 1 : 0;
		return region;
	}
}
