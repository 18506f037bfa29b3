#pragma once
// Grid-stencil systems with known matrices for the numerics tests.

#include "sdk/lib/numerics/GridStencilMatrix.h"

#include <Eigen/SparseCore>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace Quorvane::Test
{
	/// Calls f(i, j, axis) for every pair of face neighbours i < j of a w x h x d grid, node by
	/// node (x fastest) and axis by axis.
	template <typename F>
	void forEachEdge(int w, int h, int d, F f)
	{
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const int i = (z * h + y) * w + x;
					const std::array<bool, 3> hasNext = {x + 1 < w, y + 1 < h, z + 1 < d};
					const std::array<int, 3> next = {i + 1, i + w, i + w * h};
					for (int a = 0; a < 3; ++a)
						if (hasNext[size_t(a)])
							f(i, next[size_t(a)], a);
				}
	}

	// A random-walker style grid system: random positive couplings between face neighbours,
	// every `fixedEvery`-th node a fixed row (diagonal 1, no couplings, b = 0), the others with
	// the sum of their couplings plus 0.1 on the diagonal and a random right-hand side. Returned
	// as a stencil and, built independently from node coordinates, as a compressed matrix.
	struct GridCase
	{
		GridStencilMatrix stencil;
		Eigen::SparseMatrix<double> expected;
		Eigen::VectorXf b;
	};

	inline GridCase gridCase(int w, int h, int d, int fixedEvery, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<float> weight(0.01f, 1.f);
		GridCase c{GridStencilMatrix(w, h, d), {}, {}};
		const int n = w * h * d;
		auto fixed = [&](int i) { return fixedEvery > 0 && i % fixedEvery == 0; };
		std::vector<double> diagonal(size_t(n), 0.1);
		std::vector<Eigen::Triplet<double>> entries;
		forEachEdge(w, h, d,
					[&](int i, int j, int a)
					{
						const float wgt = weight(rng);
						// Couplings with a fixed node stay in the diagonal of the free one only.
						if (!fixed(i))
							diagonal[size_t(i)] += wgt;
						if (!fixed(j))
							diagonal[size_t(j)] += wgt;
						if (fixed(i) || fixed(j))
							return;
						c.stencil.coupling(a, i) = -wgt;
						entries.emplace_back(i, j, -wgt);
						entries.emplace_back(j, i, -wgt);
					});
		c.b = Eigen::VectorXf::Zero(n);
		for (int i = 0; i < n; ++i)
		{
			const double dii = fixed(i) ? 1.0 : double(float(diagonal[size_t(i)]));
			c.stencil.diagonal(i) = float(dii);
			entries.emplace_back(i, i, dii);
			c.b[i] = fixed(i) ? 0.f : weight(rng);
		}
		c.expected.resize(n, n);
		c.expected.setFromTriplets(entries.begin(), entries.end());
		return c;
	}

	// The random walker's system of a ball (or disk) of radius r with Gaussian noise of 2 % of its
	// contrast in a w x h x d grid, with
	// edge weights exp(-100 |difference| / range) + 1e-5 spanning five orders of magnitude, a
	// 3 x 3 (x 3) block of object seeds at the centre and background seeds on the grid's border:
	// seeds are fixed rows with solution 0, their couplings moved into b.
	inline GridCase randomWalkerCase(int w, int h, int d, double r, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::normal_distribution<float> noise(0.f, 2.f);
		const int n = w * h * d;
		std::vector<float> value(static_cast<size_t>(n));
		std::vector<int> kind(size_t(n), 0); // 0 unknown, 1 object seed, 2 background seed
		const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, cz = (d - 1) / 2.0;
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const size_t i = size_t((z * h + y) * w + x);
					const double distance = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
					value[i] = (distance <= r ? 100.f : 0.f) + noise(rng);
					const bool centre = std::abs(x - cx) <= 1.0 && std::abs(y - cy) <= 1.0 && (d == 1 || std::abs(z - cz) <= 1.0);
					const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1 || (d > 1 && (z == 0 || z == d - 1));
					kind[i] = centre ? 1 : (border ? 2 : 0);
				}
		GridCase c{GridStencilMatrix(w, h, d), {}, Eigen::VectorXf::Zero(n)};
		const float beta = 100.f / 140.f;
		std::vector<double> diagonal(size_t(n), 0.0);
		std::vector<Eigen::Triplet<double>> entries;
		forEachEdge(w, h, d,
					[&](int i, int j, int a)
					{
						const float wgt = std::exp(-beta * std::abs(value[size_t(i)] - value[size_t(j)])) + 1e-5f;
						const bool fi = kind[size_t(i)] != 0, fj = kind[size_t(j)] != 0;
						if (!fi)
						{
							diagonal[size_t(i)] += wgt;
							if (kind[size_t(j)] == 1)
								c.b[i] += wgt;
						}
						if (!fj)
						{
							diagonal[size_t(j)] += wgt;
							if (kind[size_t(i)] == 1)
								c.b[j] += wgt;
						}
						if (fi || fj)
							return;
						c.stencil.coupling(a, i) = -wgt;
						entries.emplace_back(i, j, -wgt);
						entries.emplace_back(j, i, -wgt);
					});
		for (int i = 0; i < n; ++i)
		{
			const double dii = kind[size_t(i)] != 0 ? 1.0 : double(float(diagonal[size_t(i)]));
			c.stencil.diagonal(i) = float(dii);
			entries.emplace_back(i, i, dii);
		}
		c.expected.resize(n, n);
		c.expected.setFromTriplets(entries.begin(), entries.end());
		return c;
	}
}
