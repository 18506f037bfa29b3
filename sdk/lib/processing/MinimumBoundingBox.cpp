/*
 * Finds pixel boxes by scanning the rows of all slices in parallel as one long list. The
 * constructor dispatches on the element type to boxAbove, which narrows each row from both ends
 * and merges through OpenMP reductions. ofLabels walks runs of equal labels instead and gives each
 * thread its own 256 boxes, merged after the parallel region.
 */
#include "sdk/lib/processing/MinimumBoundingBox.h"

#include "sdk/lib/image/ByteRuns.h"
#include "sdk/lib/image/TypedImage.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace Quorvane
{
	namespace
	{
		/// The passes are bound by memory bandwidth: a thread per 4 Mi values keeps it saturated,
		/// and fewer threads wait less for one that the system delays.
		int threadsFor(size_t values) { return std::clamp(int(values >> 22), 1, omp_get_max_threads()); }

		template <typename T>
		Eigen::AlignedBox3i boxAbove(const TypedImage<T>& image, double threshold)
		{
			const int h = image.height();
			const size_t channels = size_t(image.channels());
			const size_t rowLength = size_t(image.width()) * channels;
			const long long rows = (long long)h * image.slices();
			const T* data = image.pointer();
			auto above = [threshold](T v) { return double(v) > threshold; };
			int minX = INT_MAX, minY = INT_MAX, minZ = INT_MAX;
			int maxX = INT_MIN, maxY = INT_MIN, maxZ = INT_MIN;
#pragma omp parallel for schedule(dynamic, 64) reduction(min : minX, minY, minZ) reduction(max : maxX, maxY, maxZ) \
	num_threads(threadsFor(image.elementCount()))
			for (long long r = 0; r < rows; ++r)
			{
				const T* row = data + size_t(r) * rowLength;
				size_t first = 0;
				while (first < rowLength && !above(row[first]))
					++first;
				// A row without a hit must leave the limits alone; it also guarantees that the
				// backward scan below stops, at `first` at the latest.
				if (first == rowLength)
					continue;
				size_t last = rowLength - 1;
				while (!above(row[last]))
					--last;
				// With h = 100, row 250 is y = 50 in slice z = 2.
				const int y = int(r % h), z = int(r / h);
				// Positions count interleaved values, so dividing gives the pixel: with 3
				// channels, value 7 belongs to x = 2.
				minX = std::min(minX, int(first / channels));
				maxX = std::max(maxX, int(last / channels));
				minY = std::min(minY, y);
				maxY = std::max(maxY, y);
				minZ = std::min(minZ, z);
				maxZ = std::max(maxZ, z);
			}
			// The limits still hold their start values when no row had a hit, and a
			// default-constructed box is empty.
			if (minX > maxX)
				return {};
			return Eigen::AlignedBox3i(Eigen::Vector3i(minX, minY, minZ), Eigen::Vector3i(maxX, maxY, maxZ));
		}
	}

	MinimumBoundingBox::MinimumBoundingBox(const MemImage& image, double threshold)
	{
		Utils::typeSwitch(image.type(), [&]<typename T>()
						  { m_box = boxAbove(static_cast<const TypedImage<T>&>(image), threshold); });
	}

	std::array<Eigen::AlignedBox3i, 256> MinimumBoundingBox::ofLabels(const TypedImage<std::uint8_t>& labels)
	{
		const int h = labels.height();
		const size_t channels = size_t(labels.channels());
		const size_t rowLength = size_t(labels.width()) * channels;
		const long long rows = (long long)h * labels.slices();
		const std::uint8_t* data = labels.pointer();
		const int threads = threadsFor(labels.elementCount());
		std::vector<std::array<Eigen::AlignedBox3i, 256>> perThread(static_cast<size_t>(threads));
#pragma omp parallel num_threads(threads)
		{
			// A team smaller than requested leaves some entries empty, which the merge tolerates.
			std::array<Eigen::AlignedBox3i, 256>& boxes = perThread[size_t(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 64)
			for (long long r = 0; r < rows; ++r)
			{
				const std::uint8_t* row = data + size_t(r) * rowLength;
				const int y = int(r % h), z = int(r / h);
				for (size_t begin = 0; begin < rowLength;)
				{
					const size_t end = byteRunEnd(row, begin, rowLength);
					Eigen::AlignedBox3i& box = boxes[row[begin]];
					// The two ends of a run bound everything between them. With 3 channels, a run
					// from 4 up to but excluding 9 covers x = 1 to 2.
					box.extend(Eigen::Vector3i(int(begin / channels), y, z));
					box.extend(Eigen::Vector3i(int((end - 1) / channels), y, z));
					begin = end;
				}
			}
		}
		// Extending by an empty box changes nothing, so labels missing from a thread need no test.
		std::array<Eigen::AlignedBox3i, 256> result = perThread[0];
		for (size_t t = 1; t < perThread.size(); ++t)
			for (size_t v = 0; v < 256; ++v)
				result[v].extend(perThread[t][v]);
		return result;
	}
}
