#include "sdk/lib/processing/RowRuns.h"
#include "sdk/lib/processing/UnionFind.h"

#include <algorithm>
#include <numeric>

namespace Quorvane
{
	std::vector<uint32_t> RowRuns::components(int height, Neighbourhood neighbourhood) const
	{
		// A union-find forest in which the lower root becomes the parent, so a run's parent is never
		// behind it and every root is the first run of its component.
		std::vector<uint32_t> first(m_runs.size());
		std::iota(first.begin(), first.end(), uint32_t(0));
		auto unite = [&](size_t a, size_t b)
		{
			const uint32_t ra = UnionFind::root(first, uint32_t(a));
			const uint32_t rb = UnionFind::root(first, uint32_t(b));
			if (ra != rb)
				first[std::max(ra, rb)] = std::min(ra, rb);
		};
		auto overlap = [](const Run& a, const Run& b) { return a.begin < b.end && b.begin < a.end; };
		// Some pixel of one run is one off along x from a pixel of the other.
		auto shifted = [](const Run& a, const Run& b)
		{ return a.begin <= b.end && b.begin <= a.end && !(a.end - a.begin == 1 && b.end - b.begin == 1 && a.begin == b.begin); };
		// Joins the neighbouring runs of rows a and b. Runs of a row are sorted and apart, so
		// stepping past the run that ends first meets every pair that overlaps or touches.
		auto joinRows = [&](size_t a, size_t b, const auto& neighbours)
		{
			size_t i = m_rowStart[a], j = m_rowStart[b];
			const size_t iEnd = m_rowStart[a + 1], jEnd = m_rowStart[b + 1];
			while (i < iEnd && j < jEnd)
			{
				if (neighbours(m_runs[i], m_runs[j]))
					unite(i, j);
				if (m_runs[i].end <= m_runs[j].end)
					++i;
				else
					++j;
			}
		};
		// Each row joins the rows before it that hold neighbours; the rows after join it in turn.
		const size_t h = size_t(height);
		for (size_t r = 0; r < rowCount(); ++r)
		{
			const size_t y = r % h;
			if (y > 0)
				joinRows(r - 1, r, overlap);
			if (r < h)
				continue;
			if (neighbourhood == Neighbourhood::Face)
				joinRows(r - h, r, overlap);
			else
			{
				joinRows(r - h, r, shifted);
				if (y > 0)
					joinRows(r - h - 1, r, overlap);
				if (y + 1 < h)
					joinRows(r - h + 1, r, overlap);
			}
		}
		// Parents come first, so one pass in order resolves every run to its root.
		for (size_t i = 0; i < first.size(); ++i)
			first[i] = first[first[i]];
		return first;
	}
}
