/*
 * Replaces each voxel of a box by a vote over its window, in three passes that each sum along one
 * axis. The x pass reads the image into one buffer, the y pass sums that into a second, and the z
 * pass sums the second and writes 0 or 255 back into the image. Since the image is written only in
 * the last pass, no vote sees another's result. majorityVote() picks the counter type by window
 * size and leaves the passes to the template.
 */
#include "labelmap/MajorityVote.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Quorvane::Seg
{
	namespace
	{
		// Count must be able to hold the whole window's voxel count. The box must lie within the
		// image, because results are written to it without clamping.
		template <typename Count>
		bool majorityVoteWithCounts(TypedImage<std::uint8_t>& scratch, const Eigen::Vector3i& lo, const Eigen::Vector3i& hi,
									const Eigen::Vector3i& radius, long long threshold)
		{
			const Eigen::Vector3i size = scratch.dimensions();
			const Eigen::Vector3i last = size - Eigen::Vector3i::Ones();
			// Rows and slices beyond the box that the y and z windows reach.
			const int y0 = std::max(0, lo.y() - radius.y()), y1 = std::min(last.y(), hi.y() + radius.y());
			const int z0 = std::max(0, lo.z() - radius.z()), z1 = std::min(last.z(), hi.z() + radius.z());
			const int nx = hi.x() - lo.x() + 1;
			const int nyA = y1 - y0 + 1, nyB = hi.y() - lo.y() + 1;
			const int nz = z1 - z0 + 1;
			const long long work = (long long)nx * nyA * nz;
			const bool parallel = work > kParallelElements;

			// alongX(x, y, z) for the box's x range, the widened y and z ranges.
			auto alongXBuffer = allocateLargeBuffer(sizeof(Count) * size_t(nx) * size_t(nyA) * size_t(nz));
			// The y range shrinks to the box here, but z stays widened because the z pass still
			// needs the slices around the box. Both buffers are obtained before any voxel is
			// written, so returning false leaves the image untouched.
			auto alongXYBuffer = allocateLargeBuffer(sizeof(Count) * size_t(nx) * size_t(nyB) * size_t(nz));
			if (!alongXBuffer || !alongXYBuffer)
				return false;
			auto* alongX = static_cast<Count*>(alongXBuffer.get());
			auto* alongXY = static_cast<Count*>(alongXYBuffer.get());
			auto atX = [&](int y, int z) { return alongX + (size_t(z - z0) * size_t(nyA) + size_t(y - y0)) * size_t(nx); };
#pragma omp parallel for schedule(static) if (parallel)
			for (int z = z0; z <= z1; ++z)
				for (int y = y0; y <= y1; ++y)
				{
					const std::uint8_t* row = scratch.pointer() + scratch.index(0, y, z);
					// Clamping repeats the border voxel: with radius 2 at x = 0 the window reads
					// voxels 0, 0, 0, 1 and 2, so every window has the same number of entries.
					auto inside = [&](int x) { return Count(row[std::clamp(x, 0, last.x())] != 0); };
					Count* out = atX(y, z);
					Count sum = 0;
					for (int dx = -radius.x(); dx <= radius.x(); ++dx)
						sum = Count(sum + inside(lo.x() + dx));
					out[0] = sum;
					for (int i = 1; i < nx; ++i)
					{
						const int x = lo.x() + i;
						// Moving one voxel on, the window gains the voxel at its new right end and
						// loses the one that was at its old left end.
						sum = Count(sum + inside(x + radius.x()) - inside(x - 1 - radius.x()));
						out[i] = sum;
					}
				}

			// alongXY(x, y, z) for the box's x and y ranges and the widened z range.
			auto atXY = [&](int y, int z) { return alongXY + (size_t(z - z0) * size_t(nyB) + size_t(y - lo.y())) * size_t(nx); };
#pragma omp parallel for schedule(static) if (parallel)
			// Slices are independent, but each row builds on the sums of the row before it, so
			// only z can be split among threads.
			for (int z = z0; z <= z1; ++z)
			{
				// A clamped row always falls within y0 to y1, so it is one that the x pass has
				// filled.
				auto rowOf = [&](int y) { return atX(std::clamp(y, 0, last.y()), z); };
				Count* out = atXY(lo.y(), z);
				std::fill_n(out, nx, Count(0));
				for (int dy = -radius.y(); dy <= radius.y(); ++dy)
				{
					const Count* in = rowOf(lo.y() + dy);
					for (int i = 0; i < nx; ++i)
						out[i] = Count(out[i] + in[i]);
				}
				for (int y = lo.y() + 1; y <= hi.y(); ++y)
				{
					const Count* previous = atXY(y - 1, z);
					const Count* added = rowOf(y + radius.y());
					const Count* removed = rowOf(y - 1 - radius.y());
					Count* row = atXY(y, z);
					for (int i = 0; i < nx; ++i)
						row[i] = Count(previous[i] + added[i] - removed[i]);
				}
			}

			// The window sums along z, one box row at a time; each row of sums is kept for the next slice.
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(static) if (parallel)
			// Here the sums carry over from slice to slice, so the threads share out y instead.
			// The vector may throw, and an exception must not leave an OpenMP loop body; it is
			// raised again after the loop.
			for (int y = lo.y(); y <= hi.y(); ++y)
				exceptions.run([&] {
					auto rowOf = [&](int z) { return atXY(y, std::clamp(z, 0, last.z())); };
					std::vector<Count> sum(size_t(nx), Count(0));
					for (int dz = -radius.z(); dz <= radius.z(); ++dz)
					{
						const Count* in = rowOf(lo.z() + dz);
						for (int i = 0; i < nx; ++i)
							sum[size_t(i)] = Count(sum[size_t(i)] + in[i]);
					}
					for (int z = lo.z(); z <= hi.z(); ++z)
					{
						if (z > lo.z())
						{
							const Count* added = rowOf(z + radius.z());
							const Count* removed = rowOf(z - 1 - radius.z());
							for (int i = 0; i < nx; ++i)
								sum[size_t(i)] = Count(sum[size_t(i)] + added[i] - removed[i]);
						}
						std::uint8_t* out = scratch.pointer() + scratch.index(lo.x(), y, z);
						// The comparison is strict: for a 3 x 3 x 3 window and threshold 13, at
						// least 14 of the 27 entries must be nonzero.
						for (int i = 0; i < nx; ++i)
							out[i] = (long long)sum[size_t(i)] > threshold ? 255 : 0;
					}
				});
			exceptions.rethrow();
			return true;
		}
	}

	bool majorityVote(TypedImage<std::uint8_t>& scratch, const Eigen::Vector3i& lo, const Eigen::Vector3i& hi,
					  const Eigen::Vector3i& radius, long long threshold)
	{
		// An empty box has nothing to vote on; going on would turn a zero or negative extent into
		// a buffer size.
		if ((hi.array() < lo.array()).any())
			return true;
		const long long window = (long long)(2 * radius.x() + 1) * (2 * radius.y() + 1) * (2 * radius.z() + 1);
		// The narrower counter halves the buffers. Radius 19 on every axis gives 39³ = 59319 and
		// fits 16 bits; radius 20 gives 41³ = 68921 and needs 32.
		if (window <= std::numeric_limits<std::uint16_t>::max())
			return majorityVoteWithCounts<std::uint16_t>(scratch, lo, hi, radius, threshold);
		return majorityVoteWithCounts<std::uint32_t>(scratch, lo, hi, radius, threshold);
	}
}
