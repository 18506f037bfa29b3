#include "sdk/lib/levelset/FastMarching.h"

#include "sdk/lib/algorithm/Progress.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace Quorvane::LevelSet
{
	namespace
	{
		/// Flat index of the voxel nearest to a continuous position, or -1 outside the grid.
		long long fastMarchingVoxel(const Eigen::Vector3d& p, const Eigen::Vector3i& dims)
		{
			if (!p.allFinite())
				return -1;
			const Eigen::Vector3d r = p.array().round();
			if ((r.array() < 0.0).any() || r.x() >= dims.x() || r.y() >= dims.y() || r.z() >= dims.z())
				return -1;
			return (long long)r.x() + (long long)dims.x() * ((long long)r.y() + (long long)dims.y() * (long long)r.z());
		}

		/// The upwind solution at a voxel from the smallest accepted neighbour value aᵢ per axis
		/// (+∞ where an axis has none), the axis weights wᵢ = 1 / hᵢ² and the voxel's slowness
		/// s = 1 / F: the largest root of Σ wᵢ (t − aᵢ)² = s² over the axes whose aᵢ lie below t.
		double fastMarchingSolve(double a0, double a1, double a2, double w0, double w1, double w2, double slowness)
		{
			// Order the axes by value (three compare-exchanges).
			if (a1 < a0)
			{
				std::swap(a0, a1);
				std::swap(w0, w1);
			}
			if (a2 < a1)
			{
				std::swap(a1, a2);
				std::swap(w1, w2);
			}
			if (a1 < a0)
			{
				std::swap(a0, a1);
				std::swap(w0, w1);
			}
			const double s2 = slowness * slowness;
			double t = a0 + slowness / std::sqrt(w0);
			if (!(t > a1))
				return t;
			// The discriminant is never negative while the next value lies below the previous
			// solution; clamp rounding noise.
			double a = w0 + w1, b = -2.0 * (w0 * a0 + w1 * a1), c = w0 * a0 * a0 + w1 * a1 * a1 - s2;
			t = (-b + std::sqrt(std::max(0.0, b * b - 4.0 * a * c))) / (2.0 * a);
			if (!(t > a2))
				return t;
			a += w2;
			b -= 2.0 * w2 * a2;
			c += w2 * a2 * a2;
			return (-b + std::sqrt(std::max(0.0, b * b - 4.0 * a * c))) / (2.0 * a);
		}

		/// A radix heap of trial voxels keyed by arrival time; it pops them in exactly increasing
		/// time, as a binary heap would. Fast marching is monotone (no time pushed lies below the
		/// last one popped), so the queue only sorts entries by the highest 4-bit digit in which
		/// their key differs from the last key popped, and by that digit's value: a push appends to
		/// a bucket, a pop sorts the lowest non-empty bucket one digit further, so an entry moves at
		/// most once per digit. Buckets are appended and read in order, where a binary heap scatters
		/// its accesses (and, with decrease-key, its slot updates) over a front of hundreds of
		/// thousands of voxels. A voxel whose time improves is pushed again; its stale entries are
		/// skipped when they surface. Keys are the bit patterns of non-negative times, which order
		/// as unsigned integers. (Single bits moved each entry many more times; whole bytes spread
		/// the entries over too many buckets to stay in cache.)
		template <typename T, typename Index>
		class FastMarchingQueue
		{
		public:
			using Key = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

			bool empty() const { return m_size == 0; }

			/// `time` must not be negative nor below the time popped last.
			void push(T time, Index index)
			{
				add({keyOf(time), index});
				++m_size;
			}

			/// The voxel with the smallest time (the queue must not be empty).
			std::pair<T, Index> pop()
			{
				if (m_equal.empty())
				{
					int level = 0;
					while (m_used[level] == 0)
						++level;
					const int digit = std::countr_zero(m_used[level]);
					m_used[level] &= std::uint32_t(~(1u << digit));
					// The bucket's smallest key becomes the reference; its entries then differ from
					// it only in lower digits.
					std::vector<Entry>& from = m_buckets[level * digits + digit];
					Key smallest = from.front().key;
					for (const Entry& e : from)
						smallest = std::min(smallest, e.key);
					m_last = smallest;
					for (const Entry& e : from)
						add(e);
					from.clear();
				}
				const Entry e = m_equal.back();
				m_equal.pop_back();
				--m_size;
				return {timeOf(e.key), e.index};
			}

		private:
			struct Entry
			{
				Key key;
				Index index;
			};
			static constexpr int digitBits = 4;
			static constexpr int digits = 1 << digitBits;
			static constexpr int levels = int(sizeof(Key)) * 8 / digitBits;

			void add(const Entry& e)
			{
				const Key difference = e.key ^ m_last;
				if (difference == 0)
				{
					m_equal.push_back(e);
					return;
				}
				const int level = (std::bit_width(difference) - 1) / digitBits;
				const int digit = int((e.key >> (digitBits * level)) & Key(digits - 1));
				m_buckets[level * digits + digit].push_back(e);
				m_used[level] |= 1u << digit;
			}

			static Key keyOf(T time)
			{
				Key key;
				std::memcpy(&key, &time, sizeof key);
				return key;
			}

			static T timeOf(Key key)
			{
				T time;
				std::memcpy(&time, &key, sizeof time);
				return time;
			}

			std::vector<Entry> m_equal;
			std::vector<Entry> m_buckets[levels * digits];
			/// Per level, one bit per non-empty bucket.
			std::uint32_t m_used[levels] = {};
			Key m_last = 0;
			size_t m_size = 0;
		};

		/// The layout of the grid the front marches on: bricks of 4 × 2 × 2 voxels, one cache line
		/// of times each, with a one-voxel border that is never entered. A front crossing the grid
		/// in any direction finds several of its voxels in each line it loads (rows would hold one
		/// where the front runs across them), and the border spares every bounds test.
		template <typename Index>
		struct FastMarchingBricks
		{
			static constexpr int brickBits[3] = {2, 1, 1};
			static constexpr Index brickShift[3] = {0, 2, 3};
			static constexpr Index brickVoxels = 16;
			/// A brick holds its 16 times, then their 16 slownesses.
			static constexpr Index brickCells = 2 * brickVoxels;

			/// Bricks along axis `a` that hold the extent and its border on both sides.
			static int bricksAlong(const Eigen::Vector3i& dims, int a)
			{
				return (dims[a] + 2 + (1 << brickBits[a]) - 1) >> brickBits[a];
			}

			explicit FastMarchingBricks(const Eigen::Vector3i& dims)
			{
				for (int a = 0; a < 3; ++a)
					bricks[a] = Index(bricksAlong(dims, a));
				for (int a = 0; a < 3; ++a)
				{
					const Index edge = Index((1 << brickBits[a]) - 1);
					inner[a] = Index(1) << brickShift[a];
					// Leaving a brick: the next brick's first voxel along the axis.
					across[a] = (a == 0 ? brickCells : a == 1 ? brickCells * bricks[0] : brickCells * bricks[0] * bricks[1]) -
								edge * inner[a];
				}
			}

			/// The number of cells for `dims` (as a double: it must not overflow on absurd sizes).
			static double count(const Eigen::Vector3i& dims)
			{
				double n = brickCells;
				for (int a = 0; a < 3; ++a)
					n *= double(bricksAlong(dims, a));
				return n;
			}

			size_t size() const { return size_t(bricks[0]) * bricks[1] * bricks[2] * brickCells; }

			/// The index of grid voxel (x, y, z); the border lies at −1 and at the extent.
			Index at(long long x, long long y, long long z) const
			{
				const Index c[3] = {Index(x + 1), Index(y + 1), Index(z + 1)};
				Index brick = 0, offset = 0;
				for (int a = 2; a >= 0; --a)
				{
					brick = brick * bricks[a] + (c[a] >> brickBits[a]);
					offset |= (c[a] & Index((1 << brickBits[a]) - 1)) << brickShift[a];
				}
				return brick * brickCells + offset;
			}

			Index below(Index i, int axis) const
			{
				return ((i >> brickShift[axis]) & Index((1 << brickBits[axis]) - 1)) != 0 ? i - inner[axis] : i - across[axis];
			}

			Index above(Index i, int axis) const
			{
				return ((i >> brickShift[axis]) & Index((1 << brickBits[axis]) - 1)) != Index((1 << brickBits[axis]) - 1)
						   ? i + inner[axis]
						   : i + across[axis];
			}

			Index bricks[3];
			Index inner[3];
			Index across[3];
		};

		/// The marching loop. A voxel counts as accepted once its arrival time is at most the time
		/// of the voxel being accepted: every trial time is at least that (the queue pops in order)
		/// and a time once accepted never changes, so no state array is needed; a finite time above
		/// it marks a trial voxel. Times and slownesses 1 / F (negative where the front may not
		/// enter) are separate grids: the upwind stencil reads only times.
		/// What the march knows of its own extent, for its progress: the voxels it may enter, and
		/// the least time the front needs to reach the end voxel (distance over the highest speed;
		/// 0 without an end voxel).
		struct FastMarchingExtent
		{
			double enterable = 0.0;
			double leastEndTime = 0.0;
		};

		/// The share of a march done once `accepted` voxels were accepted at front time `t`: the
		/// voxels accepted of those that can be, or, when the march stops early at the end voxel or
		/// at the time limit, the front's time over the time it will stop at (or the least one it
		/// can), whichever is further. Short of 1 until the march has ended.
		double fastMarchingShare(double accepted, double t, const FastMarchingExtent& extent, double limit)
		{
			double share = extent.enterable > 0.0 ? accepted / extent.enterable : 0.0;
			if (extent.leastEndTime > 0.0)
				share = std::max(share, t / extent.leastEndTime);
			if (std::isfinite(limit) && limit > 0.0)
				share = std::max(share, t / limit);
			return std::min(share, 0.999);
		}

		template <typename T, typename Index>
		void fastMarchingRun(T* time, const T* slowness, const FastMarchingBricks<Index>& grid,
							 FastMarchingQueue<T, Index>& queue, long long endIndex, double limit,
							 const Eigen::Vector3d& spacing, const FastMarchingExtent& extent, Progress::Task& task)
		{
			// The bar moves every so many accepted voxels, rarely enough to cost nothing.
			constexpr long long reportEvery = 4096;
			long long accepted = 0;
			const double weight[3] = {1.0 / (spacing.x() * spacing.x()), 1.0 / (spacing.y() * spacing.y()),
									  1.0 / (spacing.z() * spacing.z())};
			const T infinity = std::numeric_limits<T>::infinity();

			while (!queue.empty())
			{
				const auto [t, i] = queue.pop();
				// A stale entry: the voxel was pushed again with a smaller time (and accepted then).
				if (t != time[i])
					continue;
				if (double(t) > limit || (long long)i == endIndex)
					break;
				if (++accepted % reportEvery == 0)
					task.advanceTo(int(task.steps() * fastMarchingShare(double(accepted), double(t), extent, limit)));

				for (int axis = 0; axis < 3; ++axis)
					for (int side = 0; side < 2; ++side)
					{
						const Index n = side == 0 ? grid.below(i, axis) : grid.above(i, axis);
						const T current = time[n];
						// Accepted (or as early as the front), or not to be entered (the border included).
						if (current <= t || !(slowness[n] >= T(0)))
							continue;
						// The smallest accepted neighbour per axis; only times up to t are final. Along
						// the axis just crossed one neighbour is the accepted voxel itself.
						double upwind[3];
						for (int a = 0; a < 3; ++a)
						{
							T best;
							if (a == axis)
							{
								const T across = time[side == 0 ? grid.below(n, a) : grid.above(n, a)];
								best = across < t ? across : t;
							}
							else
							{
								const T lo = time[grid.below(n, a)], hi = time[grid.above(n, a)];
								best = lo < hi ? lo : hi;
							}
							upwind[a] = best <= t ? double(best) : double(infinity);
						}
						// Never below the front: rounding must not break the queue's order.
						const T candidate = std::max(t, T(fastMarchingSolve(upwind[0], upwind[1], upwind[2], weight[0],
																			 weight[1], weight[2], double(slowness[n]))));
						if (candidate < current)
						{
							time[n] = candidate;
							queue.push(candidate, n);
						}
					}
			}
		}

		template <typename T, typename Index>
		bool fastMarchingSeedAndRun(T* arrival, const Eigen::Vector3i& dims, const std::vector<Eigen::Vector3d>& seeds,
									const T* speed, long long endIndex, double limit, const unsigned char* mask,
									const Eigen::Vector3d& spacing, Progress* progress)
		{
			Progress::Task task(progress, 1000, "Marching...");
			FastMarchingExtent extent;
			double fastest = 0.0;
			const long long W = dims.x(), H = dims.y(), D = dims.z(), N = W * H * D;
			const T infinity = std::numeric_limits<T>::infinity();
			const FastMarchingBricks<Index> grid(dims);
			const std::unique_ptr<T[]> cells(new T[grid.size()]);
			T* const time = cells.get();
			T* const slowness = time + FastMarchingBricks<Index>::brickVoxels;
			for (size_t i = 0; i < grid.size(); i += FastMarchingBricks<Index>::brickCells)
			{
				std::fill(time + i, time + i + FastMarchingBricks<Index>::brickVoxels, infinity);
				std::fill(slowness + i, slowness + i + FastMarchingBricks<Index>::brickVoxels, T(-1));
			}
			for (long long z = 0, i = 0; z < D; ++z)
				for (long long y = 0; y < H; ++y)
					for (long long x = 0; x < W; ++x, ++i)
					{
						const T f = speed[i];
						// Speeds that are not positive (or NaN), and masked voxels, are never entered.
						if (f > T(0) && (!mask || mask[i] != 0))
						{
							slowness[grid.at(x, y, z)] = T(1) / f;
							extent.enterable += 1.0;
							fastest = std::max(fastest, double(f));
						}
					}
			FastMarchingQueue<T, Index> queue;
			for (const Eigen::Vector3d& seed : seeds)
			{
				const long long i = fastMarchingVoxel(seed, dims);
				if (i < 0)
					continue;
				const long long x = i % W, y = (i / W) % H, z = i / (W * H);
				const Eigen::Vector3d centre = Eigen::Vector3d(double(x), double(y), double(z));
				const Index b = grid.at(x, y, z);
				if (!(slowness[b] >= T(0)))
					continue;
				const T t = T(((centre - seed).cwiseProduct(spacing)).norm() / double(speed[i]));
				if (t < time[b])
				{
					time[b] = t;
					queue.push(t, b);
				}
			}
			if (queue.empty())
			{
				std::fill(arrival, arrival + N, infinity);
				return false;
			}
			const long long end = endIndex < 0 ? -1 : (long long)grid.at(endIndex % W, (endIndex / W) % H, endIndex / (W * H));
			if (endIndex >= 0 && std::isfinite(fastest) && fastest > 0.0)
			{
				const Eigen::Vector3d endCentre(double(endIndex % W), double((endIndex / W) % H), double(endIndex / (W * H)));
				double nearest = std::numeric_limits<double>::infinity();
				for (const Eigen::Vector3d& seed : seeds)
					if (seed.allFinite())
						nearest = std::min(nearest, (endCentre - seed).cwiseProduct(spacing).norm());
				if (std::isfinite(nearest))
					extent.leastEndTime = nearest / fastest;
			}
			fastMarchingRun<T, Index>(time, slowness, grid, queue, end, limit, spacing, extent, task);
			for (long long z = 0, i = 0; z < D; ++z)
				for (long long y = 0; y < H; ++y)
					for (long long x = 0; x < W; ++x, ++i)
						arrival[i] = time[grid.at(x, y, z)];
			task.setCurrentStep(task.steps());
			return true;
		}
	}

	template <typename T>
	bool FastMarching3D(T* arrival, const Eigen::Vector3i& dims, const std::vector<Eigen::Vector3d>& seeds,
						const T* speed, const Eigen::Vector3d& endPoint, T stopTime, const unsigned char* mask,
						const Eigen::Vector3d& spacing, Progress* progress)
	{
		if (!arrival || !speed || (dims.array() <= 0).any() || !(spacing.array() > 0.0).all() || !spacing.allFinite())
			return false;
		const long long endIndex = fastMarchingVoxel(endPoint, dims);
		const double limit = stopTime >= T(0) ? double(stopTime) : std::numeric_limits<double>::infinity();
		// 32-bit indices keep queue entries compact on every grid that fits them.
		const double cells = FastMarchingBricks<std::uint32_t>::count(dims);
		if (cells > 0x1p62)
			return false;
		if (cells < 0x1p31)
			return fastMarchingSeedAndRun<T, std::uint32_t>(arrival, dims, seeds, speed, endIndex, limit, mask, spacing,
															progress);
		return fastMarchingSeedAndRun<T, std::uint64_t>(arrival, dims, seeds, speed, endIndex, limit, mask, spacing, progress);
	}

	template <typename T>
	bool TracePath3DDiscrete(const T* arrival, const Eigen::Vector3i& dims, const Eigen::Vector3d& start,
							 const Eigen::Vector3d& end, std::vector<Eigen::Vector3d>& path)
	{
		path.clear();
		if (!arrival || (dims.array() <= 0).any())
			return false;
		const long long startIndex = fastMarchingVoxel(start, dims);
		long long current = fastMarchingVoxel(end, dims);
		if (startIndex < 0 || current < 0)
			return false;
		const long long W = dims.x(), H = dims.y(), D = dims.z();
		const long long stride[3] = {1, W, W * H};
		auto coordOf = [&](long long i) { return Eigen::Vector3d(double(i % W), double((i / W) % H), double(i / (W * H))); };
		auto value = [&](long long i) { return double(arrival[i]); };

		// The path follows the descent direction −∇T in half-voxel steps from a continuous
		// position, so that it does not drift along the 26 grid directions; where the gradient
		// is unusable (a flat spot, unreached neighbours) it steps to the lowest neighbour.
		Eigen::Vector3d position = coordOf(current);
		path.push_back(position);
		const long long limit = 4 * (W * H * D) + 16;
		for (long long steps = 0; steps < limit; ++steps)
		{
			if (current == startIndex)
				return true;
			const Eigen::Vector3d c = coordOf(current);
			// The start voxel ends the path as soon as it is a neighbour.
			if ((coordOf(startIndex) - c).cwiseAbs().maxCoeff() <= 1.0)
			{
				current = startIndex;
				path.push_back(coordOf(current));
				continue;
			}
			Eigen::Vector3d gradient;
			bool usable = std::isfinite(value(current));
			for (int a = 0; a < 3 && usable; ++a)
			{
				const double lo = c[a] > 0 ? value(current - stride[a]) : std::numeric_limits<double>::infinity();
				const double hi = c[a] < dims[a] - 1 ? value(current + stride[a]) : std::numeric_limits<double>::infinity();
				if (std::isfinite(lo) && std::isfinite(hi))
					gradient[a] = (hi - lo) / 2.0;
				else if (std::isfinite(lo))
					gradient[a] = value(current) - lo;
				else if (std::isfinite(hi))
					gradient[a] = hi - value(current);
				else
					gradient[a] = 0.0;
			}
			long long next = -1;
			if (usable && gradient.norm() > 0.0)
			{
				const Eigen::Vector3d moved = position - 0.5 * gradient.normalized();
				const long long candidate = fastMarchingVoxel(moved, dims);
				if (candidate >= 0 && value(candidate) <= value(current))
				{
					position = moved;
					next = candidate;
				}
			}
			if (next < 0)
			{
				double bestValue = value(current);
				for (long long dz = -1; dz <= 1; ++dz)
					for (long long dy = -1; dy <= 1; ++dy)
						for (long long dx = -1; dx <= 1; ++dx)
						{
							const Eigen::Vector3d q = c + Eigen::Vector3d(double(dx), double(dy), double(dz));
							if ((dx == 0 && dy == 0 && dz == 0) || (q.array() < 0.0).any() || q.x() >= W || q.y() >= H || q.z() >= D)
								continue;
							const long long n = current + dx + W * dy + W * H * dz;
							if (value(n) < bestValue)
							{
								bestValue = value(n);
								next = n;
							}
						}
				if (next < 0)
					return false;
				position = coordOf(next);
			}
			if (next != current)
			{
				current = next;
				path.push_back(coordOf(current));
			}
		}
		return false;
	}

	template bool FastMarching3D<float>(float*, const Eigen::Vector3i&, const std::vector<Eigen::Vector3d>&, const float*,
										const Eigen::Vector3d&, float, const unsigned char*, const Eigen::Vector3d&,
										Progress*);
	template bool FastMarching3D<double>(double*, const Eigen::Vector3i&, const std::vector<Eigen::Vector3d>&,
										 const double*, const Eigen::Vector3d&, double, const unsigned char*,
										 const Eigen::Vector3d&, Progress*);
	template bool TracePath3DDiscrete<float>(const float*, const Eigen::Vector3i&, const Eigen::Vector3d&,
											 const Eigen::Vector3d&, std::vector<Eigen::Vector3d>&);
	template bool TracePath3DDiscrete<double>(const double*, const Eigen::Vector3i&, const Eigen::Vector3d&,
											  const Eigen::Vector3d&, std::vector<Eigen::Vector3d>&);
}
