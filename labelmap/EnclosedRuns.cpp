/*
 * Finds the holes a label surrounds by cutting the box into runs of other pixels, joining them
 * into components and dropping each component that reaches the border. Rows are numbered slice
 * after slice, so row r lies at y = r % height and z = r / height of the box.
 */
#include "labelmap/EnclosedRuns.h"

#include "sdk/core/Log.h"
#include "sdk/lib/processing/RowRuns.h"

namespace Quorvane::Seg
{
	std::vector<EnclosedRun> enclosedRuns(const TypedImage<std::uint8_t>& frame, std::uint8_t label, const Eigen::Vector3i& lo,
										  const Eigen::Vector3i& hi)
	{
		const Eigen::Vector3i extent = hi - lo + Eigen::Vector3i::Ones();
		if ((extent.array() < 1).any())
			return {};
		const bool volume = frame.slices() > 1;
		const long long rows = (long long)extent.y() * extent.z();
		RowRuns runs;
		if (!runs.cut(
				rows, extent.x(),
				[&](long long r)
				{ return frame.pointer() + frame.index(lo.x(), lo.y() + int(r % extent.y()), lo.z() + int(r / extent.y())); },
				[label](std::uint8_t v) { return v != label; }))
		{
			QV_LOG(Log::Error, "EnclosedRuns", "The label box holds too many runs to look for enclosed parts.");
			return {};
		}
		const std::vector<uint32_t> first = runs.components(extent.y(), RowRuns::Neighbourhood::HoleFilling);

		// A component is open when one of its runs touches the border of the box.
		std::vector<std::uint8_t> open(first.size(), 0);
		// Marking needs a full pass before collecting, since a later run may open a component met
		// earlier.
		for (size_t r = 0; r < size_t(rows); ++r)
		{
			const int y = lo.y() + int(r % size_t(extent.y()));
			const int z = lo.z() + int(r / size_t(extent.y()));
			// In a single-slice frame z is ignored, as otherwise each row would count as border
			// and nothing could be enclosed.
			const bool borderRow = y == lo.y() || y == hi.y() || (volume && (z == lo.z() || z == hi.z()));
			// Run ends are exclusive and relative to the box: at width 5, a run from 2 to 5
			// touches the right edge.
			for (size_t k = runs.rowBegin(r); k < runs.rowEnd(r); ++k)
				if (borderRow || runs.runs()[k].begin == 0 || runs.runs()[k].end == extent.x())
					open[first[k]] = 1;
		}

		std::vector<EnclosedRun> enclosed;
		for (size_t r = 0; r < size_t(rows); ++r)
			for (size_t k = runs.rowBegin(r); k < runs.rowEnd(r); ++k)
				if (!open[first[k]])
				{
					const RowRuns::Run& run = runs.runs()[k];
					const int y = lo.y() + int(r % size_t(extent.y()));
					const int z = lo.z() + int(r / size_t(extent.y()));
					enclosed.push_back({frame.index(lo.x() + run.begin, y, z), run.end - run.begin});
				}
		return enclosed;
	}
}
