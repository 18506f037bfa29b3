/*
 * Finds the face-connected components of the zero or non-zero voxels of a byte volume and can
 * paint chosen ones. compute cuts the rows into runs, joins them and numbers the components;
 * largest and fill work on these results, so compute must come first. The voxels are not kept:
 * fill writes to the buffer it is given, which must have the dimensions passed to compute.
 */
#include "sdk/lib/processing/RunLengthComponents.h"

#include "sdk/core/ParallelSize.h"

#include <cstring>

namespace Quorvane
{
	bool RunLengthComponents::compute(const unsigned char* data, const Eigen::Vector3i& dims, bool foreground)
	{
		m_dims = dims;
		m_components.clear();
		m_runComponent.clear();
		const long long rows = (long long)dims.y() * dims.z();
		const int w = dims.x();
		if (!m_rows.cut(
				rows, w, [&](long long r) { return data + size_t(r) * size_t(w); },
				[foreground](unsigned char v) { return (v != 0) == foreground; }))
			return false;
		const std::vector<uint32_t> first = m_rows.components(dims.y(), RowRuns::Neighbourhood::Face);

		// Number the components by their first runs and gather sizes and bounds.
		const std::vector<RowRuns::Run>& runs = m_rows.runs();
		m_runComponent.assign(runs.size(), 0);
		const size_t h = size_t(dims.y());
		for (size_t r = 0; r < size_t(rows); ++r)
		{
			const int y = int(r % h), z = int(r / h);
			for (size_t i = m_rows.rowBegin(r); i < m_rows.rowEnd(r); ++i)
			{
				// A root is the first run of its component, so the number is set here before a
				// later run looks it up through first[i].
				if (first[i] == i)
				{
					m_runComponent[i] = uint32_t(m_components.size());
					Component c;
					c.lower = Eigen::Vector3i(runs[i].begin, y, z);
					c.upper = Eigen::Vector3i(runs[i].end - 1, y, z);
					m_components.push_back(c);
				}
				else
					m_runComponent[i] = m_runComponent[first[i]];
				Component& c = m_components[m_runComponent[i]];
				// Run ends are exclusive but bounds inclusive: a run [3, 7) adds 4 voxels and
				// spans x 3 to 6.
				c.size += uint64_t(runs[i].end - runs[i].begin);
				c.lower = c.lower.cwiseMin(Eigen::Vector3i(runs[i].begin, y, z));
				c.upper = c.upper.cwiseMax(Eigen::Vector3i(runs[i].end - 1, y, z));
			}
		}
		return true;
	}

	int RunLengthComponents::largest() const
	{
		// Stays -1 without components; a tie goes to the lower number.
		int best = -1;
		for (size_t k = 0; k < m_components.size(); ++k)
			if (best < 0 || m_components[k].size > m_components[size_t(best)].size)
				best = int(k);
		return best;
	}

	void RunLengthComponents::fill(unsigned char* data, const std::vector<unsigned char>& selected,
								   unsigned char value) const
	{
		const long long rows = (long long)m_rows.rowCount();
		const std::vector<RowRuns::Run>& runs = m_rows.runs();
#pragma omp parallel for schedule(static) if ((long long)m_dims.prod() >= kParallelElements)
		// Runs never overlap, so the threads write separate bytes. `selected` needs an entry for
		// every component.
		for (long long r = 0; r < rows; ++r)
			for (size_t i = m_rows.rowBegin(size_t(r)); i < m_rows.rowEnd(size_t(r)); ++i)
				if (selected[m_runComponent[i]])
					std::memset(data + size_t(r) * size_t(m_dims.x()) + size_t(runs[i].begin), value,
								size_t(runs[i].end - runs[i].begin));
	}
}
