#include "sdk/lib/levelset/FastMarching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

namespace Quorvane::LevelSet
{
	namespace
	{
		enum FastMarchingState : std::uint8_t
		{
			fastMarchingFar = 0,
			fastMarchingTrial = 1,
			fastMarchingAccepted = 2
		};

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

	template <typename T>
	bool FastMarching3D(T* arrival, const Eigen::Vector3i& dims, const std::vector<Eigen::Vector3d>& seeds,
						const T* speed, const Eigen::Vector3d& endPoint, T stopTime, const unsigned char* mask,
						const Eigen::Vector3d& spacing)
	{
		if (!arrival || !speed || (dims.array() <= 0).any() || !(spacing.array() > 0.0).all() || !spacing.allFinite())
			return false;
		const long long W = dims.x(), H = dims.y(), D = dims.z();
		const long long N = W * H * D;
		std::fill(arrival, arrival + N, std::numeric_limits<T>::infinity());
		std::vector<std::uint8_t> state(size_t(N), fastMarchingFar);
		auto enterable = [&](long long i) { return (!mask || mask[i] != 0) && speed[i] > T(0); };

		using Entry = std::pair<double, long long>;
		std::vector<Entry> heap;
		auto push = [&](double t, long long i) {
			heap.emplace_back(t, i);
			std::push_heap(heap.begin(), heap.end(), std::greater<>());
		};

		for (const Eigen::Vector3d& seed : seeds)
		{
			const long long i = fastMarchingVoxel(seed, dims);
			if (i < 0 || !enterable(i))
				continue;
			const Eigen::Vector3d centre(double(i % W), double((i / W) % H), double(i / (W * H)));
			// Heap keys carry the stored (rounded) value, which is what a pop compares against.
			const double t = double(T(((centre - seed).cwiseProduct(spacing)).norm() / double(speed[i])));
			if (t < double(arrival[i]))
			{
				arrival[i] = T(t);
				state[size_t(i)] = fastMarchingTrial;
				push(t, i);
			}
		}
		if (heap.empty())
			return false;

		const long long endIndex = fastMarchingVoxel(endPoint, dims);
		const double limit = stopTime >= T(0) ? double(stopTime) : std::numeric_limits<double>::infinity();
		const long long stride[3] = {1, W, W * H};
		const long long extent[3] = {W, H, D};
		const double infinity = std::numeric_limits<double>::infinity();
		const double weight[3] = {1.0 / (spacing.x() * spacing.x()), 1.0 / (spacing.y() * spacing.y()),
								  1.0 / (spacing.z() * spacing.z())};

		while (!heap.empty())
		{
			std::pop_heap(heap.begin(), heap.end(), std::greater<>());
			const auto [t, i] = heap.back();
			heap.pop_back();
			// Entries superseded by a smaller value stay in the heap until they surface.
			if (state[size_t(i)] == fastMarchingAccepted || t != double(arrival[i]))
				continue;
			if (t > limit)
				break;
			state[size_t(i)] = fastMarchingAccepted;
			if (i == endIndex)
				break;

			const long long coord[3] = {i % W, (i / W) % H, i / (W * H)};
			for (int axis = 0; axis < 3; ++axis)
				for (int side = -1; side <= 1; side += 2)
				{
					const long long c = coord[axis] + side;
					if (c < 0 || c >= extent[axis])
						continue;
					const long long n = i + side * stride[axis];
					if (state[size_t(n)] == fastMarchingAccepted || !enterable(n))
						continue;
					const long long nc[3] = {axis == 0 ? c : coord[0], axis == 1 ? c : coord[1], axis == 2 ? c : coord[2]};
					double upwind[3];
					for (int a = 0; a < 3; ++a)
					{
						double best = infinity;
						if (nc[a] > 0 && state[size_t(n - stride[a])] == fastMarchingAccepted)
							best = double(arrival[n - stride[a]]);
						if (nc[a] < extent[a] - 1 && state[size_t(n + stride[a])] == fastMarchingAccepted)
							best = std::min(best, double(arrival[n + stride[a]]));
						upwind[a] = best;
					}
					const double candidate = double(T(fastMarchingSolve(upwind[0], upwind[1], upwind[2], weight[0], weight[1],
																		weight[2], 1.0 / double(speed[n]))));
					if (candidate < double(arrival[n]))
					{
						arrival[n] = T(candidate);
						state[size_t(n)] = fastMarchingTrial;
						push(candidate, n);
					}
				}
		}
		return true;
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
