#pragma once
// The maximal runs of selected pixels along the rows of a box, and their connected components.
// Masks hold a few long runs per row, so labelling runs instead of pixels takes a fraction of the
// memory and time: rows are cut in parallel, and only runs of neighbouring rows are joined.

#include "sdk/core/ParallelSize.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Quorvane
{
	class RowRuns
	{
	public:
		/// Pixels x with begin <= x < end of one row.
		struct Run
		{
			int begin = 0, end = 0;
		};

		enum class Neighbourhood
		{
			/// Pixels that differ by one along a single axis.
			Face,
			/// Pixels that differ by one along x or y in one slice, or by one along z together with one
			/// along x or y: the pixel straight above or below is no neighbour, so a shell one pixel
			/// thick in z still closes a hole.
			HoleFilling,
		};

		/// Cuts `rows` rows of `width` pixels into runs of the pixels v with selected(v); row r
		/// (r = z * height + y) starts at rowPointer(r). False, and no runs, at 2^32 runs or more.
		template <typename RowPointer, typename Selected>
		bool cut(long long rows, int width, const RowPointer& rowPointer, const Selected& selected);

		size_t rowCount() const { return m_rowStart.empty() ? 0 : m_rowStart.size() - 1; }
		/// The runs of row r are runs()[rowBegin(r) … rowEnd(r)), left to right.
		size_t rowBegin(size_t r) const { return m_rowStart[r]; }
		size_t rowEnd(size_t r) const { return m_rowStart[r + 1]; }
		const std::vector<Run>& runs() const { return m_runs; }

		/// For every run, the first run in row order of its connected component; rows are `height`
		/// to a slice.
		std::vector<uint32_t> components(int height, Neighbourhood neighbourhood) const;

	private:
		/// Runs of row r are m_runs[m_rowStart[r] … m_rowStart[r + 1]).
		std::vector<size_t> m_rowStart;
		std::vector<Run> m_runs;
	};

	template <typename RowPointer, typename Selected>
	bool RowRuns::cut(long long rows, int width, const RowPointer& rowPointer, const Selected& selected)
	{
		const bool parallel = rows * width >= kParallelElements;
		m_rowStart.assign(size_t(rows) + 1, 0);
		// Runs of every row, counted then written in parallel.
#pragma omp parallel for schedule(static) if (parallel)
		for (long long r = 0; r < rows; ++r)
		{
			const auto* p = rowPointer(r);
			size_t count = 0;
			bool previous = false;
			for (int x = 0; x < width; ++x)
			{
				const bool current = selected(p[x]);
				count += current && !previous;
				previous = current;
			}
			m_rowStart[size_t(r) + 1] = count;
		}
		for (size_t r = 0; r < size_t(rows); ++r)
			m_rowStart[r + 1] += m_rowStart[r];
		if (m_rowStart.back() >= size_t(std::numeric_limits<uint32_t>::max()))
		{
			m_rowStart.assign(size_t(rows) + 1, 0);
			m_runs.clear();
			return false;
		}
		m_runs.resize(m_rowStart.back());
#pragma omp parallel for schedule(static) if (parallel)
		for (long long r = 0; r < rows; ++r)
		{
			const auto* p = rowPointer(r);
			Run* out = m_runs.data() + m_rowStart[size_t(r)];
			int x = 0;
			while (x < width)
			{
				while (x < width && !selected(p[x]))
					++x;
				const int begin = x;
				while (x < width && selected(p[x]))
					++x;
				if (x > begin)
					*out++ = Run{begin, x};
			}
		}
		return true;
	}
}
