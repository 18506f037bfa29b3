#include "sdk/lib/levelset/FastMarching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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
	}

	namespace
	{
		/// What the front needs of a voxel, side by side so that visiting a neighbour touches one
		/// cache line: its arrival time and its slowness 1 / F (negative where it may not be entered).
		template <typename T>
		struct FastMarchingCell
		{
			T time;
			T slowness;
		};

		/// A binary min-heap of trial voxels keyed by arrival time, with decrease-key through a
		/// per-voxel slot index: every voxel enters it once, however often its time improves.
		template <typename T, typename Index>
		class FastMarchingHeap
		{
		public:
			struct Entry
			{
				T key;
				Index index;
			};

			/// `heapSlots`: one element per voxel, written only for voxels while they are in the heap.
			explicit FastMarchingHeap(Index* heapSlots)
				: m_slots(heapSlots)
			{
			}

			bool empty() const { return m_entries.empty(); }
			void reserve(size_t n) { m_entries.reserve(n); }

			/// Adds a voxel, or moves it up when it is already in the heap with a larger key.
			void update(Index index, T key, bool present)
			{
				if (!present)
				{
					m_entries.push_back({key, index});
					siftUp(m_entries.size() - 1, {key, index});
				}
				else
					siftUp(size_t(m_slots[index]), {key, index});
			}

			Entry pop()
			{
				const Entry top = m_entries.front();
				const Entry last = m_entries.back();
				m_entries.pop_back();
				if (!m_entries.empty())
				{
					// Floyd's variant: the hole sinks along the smaller children to a leaf, then
					// the last entry rises from there (fewer comparisons than a plain sift-down).
					const size_t n = m_entries.size();
					size_t hole = 0;
					for (size_t child = 1; child < n; child = 2 * hole + 1)
					{
						if (child + 1 < n && m_entries[child + 1].key < m_entries[child].key)
							++child;
						place(hole, m_entries[child]);
						hole = child;
					}
					siftUp(hole, last);
				}
				return top;
			}

		private:
			void place(size_t slot, const Entry& e)
			{
				m_entries[slot] = e;
				m_slots[e.index] = Index(slot);
			}

			void siftUp(size_t slot, const Entry& e)
			{
				while (slot > 0)
				{
					const size_t parent = (slot - 1) / 2;
					if (!(e.key < m_entries[parent].key))
						break;
					place(slot, m_entries[parent]);
					slot = parent;
				}
				place(slot, e);
			}

			Index* m_slots;
			std::vector<Entry> m_entries;
		};

		/// The marching loop. A voxel counts as accepted once its arrival time is at most the time
		/// of the voxel being accepted: every trial time is at least that (the heap pops in order)
		/// and a time once accepted never changes, so no state array is needed; a finite time
		/// above it marks a trial voxel.
		template <typename T, typename Index>
		void fastMarchingRun(FastMarchingCell<T>* cells, const Eigen::Vector3i& dims, FastMarchingHeap<T, Index>& heap,
							 long long endIndex, double limit, const Eigen::Vector3d& spacing)
		{
			const Index W = Index(dims.x()), H = Index(dims.y()), D = Index(dims.z());
			const Index stride[3] = {1, W, W * H};
			const Index last[3] = {W - 1, H - 1, D - 1};
			const double weight[3] = {1.0 / (spacing.x() * spacing.x()), 1.0 / (spacing.y() * spacing.y()),
									  1.0 / (spacing.z() * spacing.z())};
			const T infinity = std::numeric_limits<T>::infinity();

			while (!heap.empty())
			{
				const auto [t, i] = heap.pop();
				if (double(t) > limit || (long long)i == endIndex)
					break;

				const Index x = i % W, yz = i / W;
				const Index coord[3] = {x, yz % H, yz / H};
				for (int axis = 0; axis < 3; ++axis)
					for (int side = 0; side < 2; ++side)
					{
						if (side == 0 ? coord[axis] == 0 : coord[axis] == last[axis])
							continue;
						const Index n = side == 0 ? i - stride[axis] : i + stride[axis];
						const T time = cells[n].time, slowness = cells[n].slowness;
						// Accepted (or as early as the front), or not to be entered.
						if (time <= t || !(slowness >= T(0)))
							continue;
						// The smallest accepted neighbour per axis; only times up to t are final.
						double upwind[3];
						for (int a = 0; a < 3; ++a)
						{
							const Index c = coord[a] + Index(a == axis ? (side == 0 ? -1 : 1) : 0);
							const T lo = c > 0 ? cells[n - stride[a]].time : infinity;
							const T hi = c < last[a] ? cells[n + stride[a]].time : infinity;
							const T best = lo < hi ? lo : hi;
							upwind[a] = best <= t ? double(best) : double(infinity);
						}
						const T candidate = T(fastMarchingSolve(upwind[0], upwind[1], upwind[2], weight[0], weight[1],
																weight[2], double(slowness)));
						if (candidate < time)
						{
							cells[n].time = candidate;
							heap.update(n, candidate, time < infinity);
						}
					}
			}
		}

		template <typename T, typename Index>
		bool fastMarchingSeedAndRun(T* arrival, const Eigen::Vector3i& dims, const std::vector<Eigen::Vector3d>& seeds,
									const T* speed, long long endIndex, double limit, const unsigned char* mask,
									const Eigen::Vector3d& spacing)
		{
			const long long W = dims.x(), H = dims.y(), N = dims.prod();
			// Left uninitialised: the loop below writes every cell.
			const std::unique_ptr<FastMarchingCell<T>[]> cells(new FastMarchingCell<T>[size_t(N)]);
			const std::unique_ptr<Index[]> heapSlots(new Index[size_t(N)]);
			const T infinity = std::numeric_limits<T>::infinity();
			for (long long i = 0; i < N; ++i)
			{
				const T f = speed[i];
				// Speeds that are not positive (or NaN), and masked voxels, are never entered.
				cells[size_t(i)] = {infinity, (f > T(0) && (!mask || mask[i] != 0)) ? T(1) / f : T(-1)};
			}
			FastMarchingHeap<T, Index> heap(heapSlots.get());
			for (const Eigen::Vector3d& seed : seeds)
			{
				const long long i = fastMarchingVoxel(seed, dims);
				if (i < 0 || !(cells[size_t(i)].slowness >= T(0)))
					continue;
				const Eigen::Vector3d centre(double(i % W), double((i / W) % H), double(i / (W * H)));
				const T t = T(((centre - seed).cwiseProduct(spacing)).norm() / double(speed[i]));
				if (t < cells[size_t(i)].time)
				{
					const bool present = cells[size_t(i)].time < infinity;
					cells[size_t(i)].time = t;
					heap.update(Index(i), t, present);
				}
			}
			if (heap.empty())
			{
				std::fill(arrival, arrival + N, infinity);
				return false;
			}
			// The front is a surface: a few slices' worth of entries avoids most regrowth.
			heap.reserve(size_t(std::min<long long>(8 * (W * H + W + H), N)));
			fastMarchingRun<T, Index>(cells.get(), dims, heap, endIndex, limit, spacing);
			for (long long i = 0; i < N; ++i)
				arrival[i] = cells[size_t(i)].time;
			return true;
		}
	}

	template <typename T>
	bool FastMarching3D(T* arrival, const Eigen::Vector3i& dims, const std::vector<Eigen::Vector3d>& seeds,
						const T* speed, const Eigen::Vector3d& endPoint, T stopTime, const unsigned char* mask,
						const Eigen::Vector3d& spacing)
	{
		if (!arrival || !speed || (dims.array() <= 0).any() || !(spacing.array() > 0.0).all() || !spacing.allFinite())
			return false;
		const long long N = (long long)dims.x() * dims.y() * dims.z();
		const long long endIndex = fastMarchingVoxel(endPoint, dims);
		const double limit = stopTime >= T(0) ? double(stopTime) : std::numeric_limits<double>::infinity();
		// 32-bit indices keep heap entries compact on every grid that fits them.
		if (N < (1LL << 31))
			return fastMarchingSeedAndRun<T, std::uint32_t>(arrival, dims, seeds, speed, endIndex, limit, mask, spacing);
		return fastMarchingSeedAndRun<T, std::uint64_t>(arrival, dims, seeds, speed, endIndex, limit, mask, spacing);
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
										const Eigen::Vector3d&, float, const unsigned char*, const Eigen::Vector3d&);
	template bool FastMarching3D<double>(double*, const Eigen::Vector3i&, const std::vector<Eigen::Vector3d>&,
										 const double*, const Eigen::Vector3d&, double, const unsigned char*,
										 const Eigen::Vector3d&);
	template bool TracePath3DDiscrete<float>(const float*, const Eigen::Vector3i&, const Eigen::Vector3d&,
											 const Eigen::Vector3d&, std::vector<Eigen::Vector3d>&);
	template bool TracePath3DDiscrete<double>(const double*, const Eigen::Vector3i&, const Eigen::Vector3d&,
											  const Eigen::Vector3d&, std::vector<Eigen::Vector3d>&);
}
