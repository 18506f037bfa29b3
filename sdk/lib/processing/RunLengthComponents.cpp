#include "sdk/lib/processing/RunLengthComponents.h"
#include "sdk/lib/processing/UnionFind.h"

#include "sdk/core/ParallelSize.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Quorvane
{
	namespace
	{
		// The lower root becomes the parent, so every root is the first run of its component.
		void uniteRuns(std::vector<uint32_t>& parent, uint32_t a, uint32_t b)
		{
			a = UnionFind::root(parent, a);
			b = UnionFind::root(parent, b);
			if (a != b)
				parent[std::max(a, b)] = std::min(a, b);
		}

		// Calls f(begin, end) for each run of selected bytes of one row, left to right.
		template <typename F>
		void forEachRun(const unsigned char* row, int width, bool foreground, F&& f)
		{
			int x = 0;
			while (x < width)
			{
				while (x < width && (row[x] != 0) != foreground)
					++x;
				const int begin = x;
				while (x < width && (row[x] != 0) == foreground)
					++x;
				if (x > begin)
					f(begin, x);
			}
		}
	}

	bool RunLengthComponents::compute(const unsigned char* data, const Eigen::Vector3i& dims, bool foreground)
	{
		m_dims = dims;
		m_components.clear();
		const long long rows = (long long)dims.y() * dims.z();
		const int w = dims.x();
		const bool parallel = (long long)dims.prod() >= kParallelElements;
		m_rowStart.assign(size_t(rows) + 1, 0);
#pragma omp parallel for schedule(static) if (parallel)
		for (long long r = 0; r < rows; ++r)
		{
			size_t count = 0;
			forEachRun(data + size_t(r) * size_t(w), w, foreground, [&](int, int) { ++count; });
			m_rowStart[size_t(r) + 1] = count;
		}
		for (size_t r = 0; r < size_t(rows); ++r)
			m_rowStart[r + 1] += m_rowStart[r];
		if (m_rowStart.back() >= size_t(std::numeric_limits<uint32_t>::max()))
		{
			m_rowStart.assign(size_t(rows) + 1, 0);
			m_runs.clear();
			m_runComponent.clear();
			return false;
		}
		m_runs.resize(m_rowStart.back());
#pragma omp parallel for schedule(static) if (parallel)
		for (long long r = 0; r < rows; ++r)
		{
			Run* out = m_runs.data() + m_rowStart[size_t(r)];
			forEachRun(data + size_t(r) * size_t(w), w, foreground, [&](int b, int e) { *out++ = Run{b, e}; });
		}

		// Join overlapping runs of the row above and of the same row one slice before.
		const size_t runCount = m_runs.size();
		std::vector<uint32_t> parent(runCount);
		for (size_t i = 0; i < runCount; ++i)
			parent[i] = uint32_t(i);
		auto joinRows = [&](size_t a, size_t b)
		{
			size_t i = m_rowStart[a], j = m_rowStart[b];
			const size_t iEnd = m_rowStart[a + 1], jEnd = m_rowStart[b + 1];
			while (i < iEnd && j < jEnd)
			{
				if (m_runs[i].begin < m_runs[j].end && m_runs[j].begin < m_runs[i].end)
					uniteRuns(parent, uint32_t(i), uint32_t(j));
				if (m_runs[i].end <= m_runs[j].end)
					++i;
				else
					++j;
			}
		};
		const size_t h = size_t(dims.y());
		for (size_t r = 0; r < size_t(rows); ++r)
		{
			if (r % h != 0)
				joinRows(r - 1, r);
			if (r >= h)
				joinRows(r - h, r);
		}

		// Number the components by their first runs and gather sizes and bounds.
		m_runComponent.assign(runCount, 0);
		for (size_t r = 0; r < size_t(rows); ++r)
		{
			const int y = int(r % h), z = int(r / h);
			for (size_t i = m_rowStart[r]; i < m_rowStart[r + 1]; ++i)
			{
				const uint32_t root = UnionFind::root(parent, uint32_t(i));
				if (root == i)
				{
					m_runComponent[i] = uint32_t(m_components.size());
					Component c;
					c.lower = Eigen::Vector3i(m_runs[i].begin, y, z);
					c.upper = Eigen::Vector3i(m_runs[i].end - 1, y, z);
					m_components.push_back(c);
				}
				else
					m_runComponent[i] = m_runComponent[root];
				Component& c = m_components[m_runComponent[i]];
				c.size += uint64_t(m_runs[i].end - m_runs[i].begin);
				c.lower = c.lower.cwiseMin(Eigen::Vector3i(m_runs[i].begin, y, z));
				c.upper = c.upper.cwiseMax(Eigen::Vector3i(m_runs[i].end - 1, y, z));
			}
		}
		return true;
	}

	int RunLengthComponents::largest() const
	{
		int best = -1;
		for (size_t k = 0; k < m_components.size(); ++k)
			if (best < 0 || m_components[k].size > m_components[size_t(best)].size)
				best = int(k);
		return best;
	}

	void RunLengthComponents::fill(unsigned char* data, const std::vector<unsigned char>& selected,
								   unsigned char value) const
	{
		const long long rows = (long long)m_dims.y() * m_dims.z();
#pragma omp parallel for schedule(static) if ((long long)m_dims.prod() >= kParallelElements)
		for (long long r = 0; r < rows; ++r)
			for (size_t i = m_rowStart[size_t(r)]; i < m_rowStart[size_t(r) + 1]; ++i)
				if (selected[m_runComponent[i]])
					std::memset(data + size_t(r) * size_t(m_dims.x()) + size_t(m_runs[i].begin), value,
								size_t(m_runs[i].end - m_runs[i].begin));
	}
}
