/*
 * Groups the voxels of a multi-channel grid into compact regions by repeated nearest-centre
 * assignment and averaging. `compute` alternates a parallel labelling pass with a serial centre
 * update, then hands the labels to `enforceConnectivity`, which makes regions connected and
 * densely numbered. The records are summed last, after the optional shuffle, so that record k
 * describes the voxels whose map value is k.
 */
#include "sdk/lib/processing/SlicSuperpixels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace Quorvane
{
	namespace
	{
		struct Centre
		{
			double x = 0, y = 0, z = 0;
			std::vector<double> features;
		};

		// Joins every piece of a superpixel that is not connected to its main part, when it is
		// small, to the superpixel of a neighbour met earlier in scan order, and numbers the
		// resulting superpixels in scan order.
		std::vector<int> enforceConnectivity(const std::vector<int>& labels, int W, int H, int D, size_t minSize)
		{
			const size_t N = labels.size();
			std::vector<int> result(N, -1);
			std::vector<size_t> component;
			int next = 0;
			const size_t plane = size_t(W) * size_t(H);
			for (size_t start = 0; start < N; ++start)
			{
				if (result[start] >= 0)
					continue;
				const int x0 = int(start % W), y0 = int((start / W) % H), z0 = int(start / plane);
				// In scan order the previous voxel along x, y or z already has a result, so one
				// lookup is enough. Only voxel 0 leaves this at -1, and its piece is kept however
				// small.
				int adjacent = -1;
				if (x0 > 0)
					adjacent = result[start - 1];
				else if (y0 > 0)
					adjacent = result[start - W];
				else if (z0 > 0)
					adjacent = result[start - plane];

				const int own = labels[start];
				component.clear();
				component.push_back(start);
				result[start] = next;
				// `component` is both the result list and the breadth-first queue; it grows during
				// the loop, so it is walked by index rather than by iterator.
				for (size_t k = 0; k < component.size(); ++k)
				{
					const size_t i = component[k];
					const int x = int(i % W), y = int((i / W) % H), z = int(i / plane);
					// At the border an index such as i - 1 can wrap around in size_t; `inside` is
					// tested first, so it is never looked up.
					const std::array<std::pair<bool, size_t>, 6> neighbours = {
						std::pair{x > 0, i - 1},	   std::pair{x < W - 1, i + 1},		std::pair{y > 0, i - W},
						std::pair{y < H - 1, i + W}, std::pair{z > 0, i - plane}, std::pair{z < D - 1, i + plane}};
					for (const auto& [inside, j] : neighbours)
						if (inside && result[j] < 0 && labels[j] == own)
						{
							result[j] = next;
							component.push_back(j);
						}
				}
				// An absorbed piece leaves `next` unchanged, so the following piece reuses its
				// number and the numbering has no gaps. A detached piece of at least `minSize`
				// voxels becomes a superpixel of its own.
				if (component.size() < minSize && adjacent >= 0)
					for (size_t i : component)
						result[i] = adjacent;
				else
					++next;
			}
			return result;
		}
	}

	std::vector<Superpixel> SlicSuperpixels::compute(const std::vector<float>& values, std::array<int, 3> size,
													 int channels, const Eigen::Vector3d& spacing,
													 const Settings& settings, std::vector<int>& map)
	{
		const int W = std::max(size[0], 0), H = std::max(size[1], 0), D = std::max(size[2], 0);
		const size_t N = size_t(W) * size_t(H) * size_t(D);
		map.assign(N, -1);
		if (N == 0 || channels < 1 || values.size() < N * size_t(channels))
		{
			map.clear();
			return {};
		}
		const int C = channels;
		const int dims = D > 1 ? 3 : (H > 1 ? 2 : 1);
		const size_t wanted = size_t(std::clamp<long long>(settings.count, 1, (long long)N));
		// Edge length of a cell of N / wanted voxels: 100 x 100 pixels with 25 wanted give
		// sqrt(400) = 20, hence 5 x 5 cells. Rounding per axis can make the number of centres
		// differ from the request.
		const double step = std::max(1.0, std::pow(double(N) / double(wanted), 1.0 / dims));
		const int gx = std::max(1, int(std::lround(W / step)));
		const int gy = dims >= 2 ? std::max(1, int(std::lround(H / step))) : 1;
		const int gz = dims == 3 ? std::max(1, int(std::lround(D / step))) : 1;
		const double sx = double(W) / gx, sy = double(H) / gy, sz = double(D) / gz;
		const size_t plane = size_t(W) * size_t(H);

		auto [lowest, highest] = std::minmax_element(values.begin(), values.begin() + N * C);
		const double range = double(*highest) - double(*lowest);
		// All channels share one weight, taken from their common range: range 1000 and
		// adaptiveness 2.5 give 0.0025, so a difference of 400 counts as one grid step. A constant
		// image divides by 1 instead of 0.
		const double valueWeight = settings.adaptiveness / (range > 1e-12 ? range : 1.0);
		const double vw2 = valueWeight * valueWeight;

		std::vector<Centre> centres(size_t(gx) * gy * gz);
		for (int cz = 0; cz < gz; ++cz)
			for (int cy = 0; cy < gy; ++cy)
				for (int cx = 0; cx < gx; ++cx)
				{
					Centre& c = centres[(size_t(cz) * gy + cy) * gx + cx];
					// Cell middle in voxel-index coordinates, where voxel 0 spans -0.5 to 0.5:
					// with sx = 20 the first centre is 9.5. As sx is at least 1, the rounded
					// position below stays inside the grid.
					c.x = (cx + 0.5) * sx - 0.5;
					c.y = (cy + 0.5) * sy - 0.5;
					c.z = (cz + 0.5) * sz - 0.5;
					const size_t v = size_t(std::lround(c.x)) + size_t(std::lround(c.y)) * W + size_t(std::lround(c.z)) * plane;
					c.features.assign(values.begin() + v * C, values.begin() + (v + 1) * C);
				}

		std::vector<int> labels(N, 0);
		const int rounds = std::max(1, settings.iterations);
		for (int round = 0; round < rounds; ++round)
		{
#pragma omp parallel for schedule(static)
			for (long long zy = 0; zy < (long long)D * H; ++zy)
			{
				const int z = int(zy / H), y = int(zy % H);
				// The cell follows from the starting grid, not from where centres have moved, so
				// at most 27 centres are compared per voxel however many there are.
				const int cz = std::min(gz - 1, int((z + 0.5) / sz)), cy = std::min(gy - 1, int((y + 0.5) / sy));
				for (int x = 0; x < W; ++x)
				{
					const size_t v = size_t(x) + size_t(y) * W + size_t(z) * plane;
					const int cx = std::min(gx - 1, int((x + 0.5) / sx));
					double best = std::numeric_limits<double>::infinity();
					int bestIndex = 0;
					for (int nz = std::max(0, cz - 1); nz <= std::min(gz - 1, cz + 1); ++nz)
						for (int ny = std::max(0, cy - 1); ny <= std::min(gy - 1, cy + 1); ++ny)
							for (int nx = std::max(0, cx - 1); nx <= std::min(gx - 1, cx + 1); ++nx)
							{
								const int k = int((size_t(nz) * gy + ny) * gx + nx);
								const Centre& c = centres[k];
								const double dx = (x - c.x) / sx, dy = (y - c.y) / sy, dz = (z - c.z) / sz;
								double feature = 0;
								for (int ch = 0; ch < C; ++ch)
								{
									const double d = double(values[v * C + ch]) - c.features[ch];
									feature += d * d;
								}
								const double distance = vw2 * feature + dx * dx + dy * dy + dz * dz;
								if (distance < best)
								{
									best = distance;
									bestIndex = k;
								}
							}
					labels[v] = bestIndex;
				}
			}

			// Serial update so that the sums, and with them the result, never depend on threads.
			std::vector<double> sums(centres.size() * (4 + C), 0.0);
			for (size_t v = 0; v < N; ++v)
			{
				double* s = &sums[size_t(labels[v]) * (4 + C)];
				// Layout per centre: voxel count, sums of x, y and z, then one sum per channel.
				s[0] += 1;
				s[1] += double(v % W);
				s[2] += double((v / W) % H);
				s[3] += double(v / plane);
				for (int ch = 0; ch < C; ++ch)
					s[4 + ch] += values[v * C + ch];
			}
			for (size_t k = 0; k < centres.size(); ++k)
			{
				const double* s = &sums[k * (4 + C)];
				// A centre that won no voxel keeps its position and features, which also avoids a
				// division by zero.
				if (s[0] == 0)
					continue;
				centres[k].x = s[1] / s[0];
				centres[k].y = s[2] / s[0];
				centres[k].z = s[3] / s[0];
				for (int ch = 0; ch < C; ++ch)
					centres[k].features[ch] = s[4 + ch] / s[0];
			}
		}

		const size_t minSize = std::max<size_t>(1, size_t(0.25 * double(N) / double(centres.size())));
		map = enforceConnectivity(labels, W, H, D, minSize);
		// The numbering has no gaps, so the maximum plus one is the count, and each superpixel has
		// at least one voxel; the divisions by s[0] below rely on this.
		const int count = map.empty() ? 0 : *std::max_element(map.begin(), map.end()) + 1;

		if (settings.randomIndices)
		{
			// Permuting before the records are summed keeps map values and record positions in
			// step.
			std::vector<int> permutation(count);
			std::iota(permutation.begin(), permutation.end(), 0);
			std::shuffle(permutation.begin(), permutation.end(), std::mt19937(20240601u));
			for (int& label : map)
				label = permutation[label];
		}

		std::vector<double> sums(size_t(count) * (4 + 2 * C), 0.0);
		for (size_t v = 0; v < N; ++v)
		{
			double* s = &sums[size_t(map[v]) * (4 + 2 * C)];
			s[0] += 1;
			s[1] += double(v % W);
			s[2] += double((v / W) % H);
			s[3] += double(v / plane);
			for (int ch = 0; ch < C; ++ch)
			{
				const double value = values[v * C + ch];
				s[4 + ch] += value;
				s[4 + C + ch] += value * value;
			}
		}
		std::vector<Superpixel> records(count);
		for (int k = 0; k < count; ++k)
		{
			const double* s = &sums[size_t(k) * (4 + 2 * C)];
			Superpixel& r = records[k];
			r.size = int(s[0]);
			const Eigen::Vector3d voxel(s[1] / s[0], s[2] / s[0], s[3] / s[0]);
			r.center = (voxel + Eigen::Vector3d::Constant(0.5) - Eigen::Vector3d(W, H, D) / 2.0).cwiseProduct(spacing);
			r.features.resize(C);
			r.featuresStd.resize(C);
			for (int ch = 0; ch < C; ++ch)
			{
				const double mean = s[4 + ch] / s[0];
				r.features[ch] = float(mean);
				// Mean of squares less squared mean: values 1 and 3 give 5 - 4 = 1. Rounding can
				// push this slightly below zero, where sqrt would give NaN, hence the clamp.
				r.featuresStd[ch] = float(std::sqrt(std::max(0.0, s[4 + C + ch] / s[0] - mean * mean)));
			}
		}
		return records;
	}
}
