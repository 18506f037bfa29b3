#include "labelmap/EnclosedRuns.h"

#include "sdk/core/ParallelSize.h"

#include <algorithm>

namespace Quorvane::Seg
{
	namespace
	{
		/// One maximal run of non-label pixels of a row, x from `begin` to `end` inclusive.
		struct EnclosedRunsSpan
		{
			int begin;
			int end;
		};
	}

	std::vector<EnclosedRun> enclosedRuns(const TypedImage<std::uint8_t>& frame, std::uint8_t label, const Eigen::Vector3i& lo,
										  const Eigen::Vector3i& hi)
	{
		const Eigen::Vector3i extent = hi - lo + Eigen::Vector3i::Ones();
		if ((extent.array() < 1).any())
			return {};
		const bool volume = frame.slices() > 1;
		const long long rows = (long long)extent.y() * extent.z();
		const long long boxElements = rows * extent.x();
		auto rowPointer = [&](long long r)
		{ return frame.pointer() + frame.index(lo.x(), lo.y() + int(r % extent.y()), lo.z() + int(r / extent.y())); };

		// Runs of every row, counted then written in parallel: row r's runs are spans[first[r] … first[r + 1]).
		std::vector<size_t> first(size_t(rows) + 1, 0);
#pragma omp parallel for schedule(static) if (boxElements > kParallelElements)
		for (long long r = 0; r < rows; ++r)
		{
			const std::uint8_t* p = rowPointer(r);
			size_t count = 0;
			for (int x = 0; x < extent.x(); ++x)
				count += p[x] != label && (x == 0 || p[x - 1] == label);
			first[size_t(r) + 1] = count;
		}
		for (size_t r = 0; r < size_t(rows); ++r)
			first[r + 1] += first[r];
		std::vector<EnclosedRunsSpan> spans(first.back());
#pragma omp parallel for schedule(static) if (boxElements > kParallelElements)
		for (long long r = 0; r < rows; ++r)
		{
			const std::uint8_t* p = rowPointer(r);
			size_t k = first[size_t(r)];
			for (int x = 0; x < extent.x(); ++x)
			{
				if (p[x] == label)
					continue;
				const int begin = x;
				while (x + 1 < extent.x() && p[x + 1] != label)
					++x;
				spans[k++] = {lo.x() + begin, lo.x() + x};
			}
		}

		std::vector<std::uint8_t> reached(spans.size(), 0);
		std::vector<size_t> stack;
		auto reach = [&](size_t k)
		{
			if (!reached[k])
			{
				reached[k] = 1;
				stack.push_back(k);
			}
		};
		for (long long r = 0; r < rows; ++r)
		{
			const int y = lo.y() + int(r % extent.y());
			const int z = lo.z() + int(r / extent.y());
			const bool borderRow = y == lo.y() || y == hi.y() || (volume && (z == lo.z() || z == hi.z()));
			for (size_t k = first[size_t(r)]; k < first[size_t(r) + 1]; ++k)
				if (borderRow || spans[k].begin == lo.x() || spans[k].end == hi.x())
					reach(k);
		}

		// Runs of row (y, z) that hold a neighbour of a pixel of `span`: in the same slice the
		// x ranges overlap; across slices, in the same row x differs by one, in the rows beside
		// x is the same.
		auto visitRow = [&](const EnclosedRunsSpan& span, int y, int z, bool shifted)
		{
			if (y < lo.y() || y > hi.y() || z < lo.z() || z > hi.z())
				return;
			const size_t r = size_t(z - lo.z()) * size_t(extent.y()) + size_t(y - lo.y());
			const auto begin = spans.begin() + std::ptrdiff_t(first[r]);
			const auto end = spans.begin() + std::ptrdiff_t(first[r + 1]);
			const int reachLow = span.begin - (shifted ? 1 : 0);
			const int reachHigh = span.end + (shifted ? 1 : 0);
			auto it = std::lower_bound(begin, end, reachLow, [](const EnclosedRunsSpan& s, int x) { return s.end < x; });
			for (; it != end && it->begin <= reachHigh; ++it)
			{
				if (shifted)
				{
					const bool right = std::max(span.begin, it->begin - 1) <= std::min(span.end, it->end - 1);
					const bool left = std::max(span.begin, it->begin + 1) <= std::min(span.end, it->end + 1);
					if (!right && !left)
						continue;
				}
				reach(size_t(it - spans.begin()));
			}
		};
		while (!stack.empty())
		{
			const size_t k = stack.back();
			stack.pop_back();
			const size_t r = size_t(std::upper_bound(first.begin(), first.end(), k) - first.begin()) - 1;
			const int y = lo.y() + int(r % size_t(extent.y()));
			const int z = lo.z() + int(r / size_t(extent.y()));
			const EnclosedRunsSpan span = spans[k];
			visitRow(span, y - 1, z, false);
			visitRow(span, y + 1, z, false);
			if (!volume)
				continue;
			for (int dz : {-1, 1})
			{
				visitRow(span, y, z + dz, true);
				visitRow(span, y - 1, z + dz, false);
				visitRow(span, y + 1, z + dz, false);
			}
		}

		std::vector<EnclosedRun> enclosed;
		for (long long r = 0; r < rows; ++r)
			for (size_t k = first[size_t(r)]; k < first[size_t(r) + 1]; ++k)
				if (!reached[k])
				{
					const int y = lo.y() + int(r % extent.y());
					const int z = lo.z() + int(r / extent.y());
					enclosed.push_back({frame.index(spans[k].begin, y, z), spans[k].end - spans[k].begin + 1});
				}
		return enclosed;
	}
}
