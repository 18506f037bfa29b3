#include "sdk/lib/numerics/GridMultigrid.h"

#include "sdk/core/ParallelSize.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		/// Levels stop coarsening at this many nodes; the last one is factorised.
		constexpr Eigen::Index kMultigridCoarsestNodes = 512;
		/// Symmetric red-black sweeps before and after the coarse correction.
		constexpr int kMultigridSweeps = 2;
		/// The coarse correction of piecewise-constant prolongation is too small by about this
		/// factor on smooth errors; scaling it (below 2, so the cycle stays positive definite)
		/// brings the V-cycle close to the two-level rate.
		constexpr float kMultigridCorrection = 1.7f;

		/// Every node's index along the three axes of a level and its block on the next one.
		struct LevelGrid
		{
			std::array<int, 3> size;

			explicit LevelGrid(const GridStencilMatrix& A)
				: size{A.dimension(0), A.dimension(1), A.dimension(2)}
			{
			}
			LevelGrid coarse() const
			{
				LevelGrid g = *this;
				for (int& s : g.size)
					s = (s + 1) / 2;
				return g;
			}
			Eigen::Index index(int x, int y, int z) const
			{
				return Eigen::Index(x) + Eigen::Index(size[0]) * (Eigen::Index(y) + Eigen::Index(size[1]) * z);
			}
		};

		float stencilOffDiagonalProduct(const GridStencilMatrix& A, const float* v, Eigen::Index i)
		{
			float sum = 0.f;
			for (int a = 0; a < 3; ++a)
			{
				const float* c = A.couplingData(a);
				const Eigen::Index s = A.step(a);
				sum += c[i] * v[i + s] + c[i - s] * v[i - s];
			}
			return sum;
		}

		/// The nodes that take part in the coarser levels: those with at least one coupling.
		std::vector<uint8_t> multigridCoupledRows(const GridStencilMatrix& A)
		{
			const Eigen::Index n = A.size();
			std::vector<uint8_t> coupled(size_t(n), 0);
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (Eigen::Index i = 0; i < n; ++i)
			{
				bool any = false;
				for (int a = 0; a < 3; ++a)
				{
					const float* c = A.couplingData(a);
					any = any || c[i] != 0.f || c[i - A.step(a)] != 0.f;
				}
				coupled[size_t(i)] = any ? 1 : 0;
			}
			return coupled;
		}

		/// The Galerkin product of piecewise-constant prolongation over 2 x 2 x 2 blocks, where
		/// only the members of a block belong to it.
		std::unique_ptr<GridStencilMatrix> galerkinCoarseLevel(const GridStencilMatrix& A, const std::vector<uint8_t>& member)
		{
			const LevelGrid fine(A), coarse = fine.coarse();
			auto C = std::make_unique<GridStencilMatrix>(coarse.size[0], coarse.size[1], coarse.size[2]);
			const Eigen::Index rows = Eigen::Index(coarse.size[1]) * coarse.size[2];
#pragma omp parallel for schedule(static) if (C->size() >= kParallelElements / 8)
			for (Eigen::Index row = 0; row < rows; ++row)
			{
				const int Y = int(row % coarse.size[1]), Z = int(row / coarse.size[1]);
				for (int X = 0; X < coarse.size[0]; ++X)
				{
					const std::array<int, 3> block{X, Y, Z};
					double diagonal = 0.0;
					std::array<double, 3> towardsNext{0.0, 0.0, 0.0};
					for (int dz = 0; dz < 2; ++dz)
						for (int dy = 0; dy < 2; ++dy)
							for (int dx = 0; dx < 2; ++dx)
							{
								const std::array<int, 3> local{dx, dy, dz};
								std::array<int, 3> p{};
								bool inside = true;
								for (int a = 0; a < 3; ++a)
								{
									p[size_t(a)] = 2 * block[size_t(a)] + local[size_t(a)];
									inside = inside && p[size_t(a)] < fine.size[size_t(a)];
								}
								if (!inside)
									continue;
								const Eigen::Index i = fine.index(p[0], p[1], p[2]);
								if (!member[size_t(i)])
									continue;
								diagonal += A.diagonal(i);
								for (int a = 0; a < 3; ++a)
								{
									if (p[size_t(a)] + 1 >= fine.size[size_t(a)] || !member[size_t(i + A.step(a))])
										continue;
									const double c = A.coupling(a, i);
									if (local[size_t(a)] == 0)
										diagonal += 2.0 * c;
									else
										towardsNext[size_t(a)] += c;
								}
							}
					const Eigen::Index I = coarse.index(X, Y, Z);
					C->diagonal(I) = diagonal > 0.0 ? float(diagonal) : 1.f;
					for (int a = 0; a < 3; ++a)
						if (block[size_t(a)] + 1 < coarse.size[size_t(a)])
							C->coupling(a, I) = float(towardsNext[size_t(a)]);
				}
			}
			// The diagonal is a sum of the blocks' weights towards other blocks and seeds, computed
			// by cancellation; where rounding leaves it below the sum of its row's couplings it is
			// raised to that sum, so every level stays diagonally dominant.
#pragma omp parallel for schedule(static) if (C->size() >= kParallelElements)
			for (Eigen::Index I = 0; I < C->size(); ++I)
			{
				float couplings = 0.f;
				for (int a = 0; a < 3; ++a)
					couplings += std::abs(C->coupling(a, I)) + std::abs(C->couplingData(a)[I - C->step(a)]);
				C->diagonal(I) = std::max(C->diagonal(I), couplings);
			}
			return C;
		}

		Eigen::VectorXf multigridPaddedZeros(const GridStencilMatrix& A)
		{
			return Eigen::VectorXf::Zero(A.size() + 2 * A.halo());
		}
	}

	GridMultigrid::GridMultigrid(const GridStencilMatrix& A)
	{
		Level fine;
		fine.A = &A;
		m_levels.push_back(std::move(fine));
		for (;;)
		{
			Level& last = m_levels.back();
			last.member = multigridCoupledRows(*last.A);
			last.x = multigridPaddedZeros(*last.A);
			const LevelGrid g(*last.A);
			const bool reducible = std::any_of(g.size.begin(), g.size.end(), [](int s) { return s > 1; });
			if (last.A->size() <= kMultigridCoarsestNodes || !reducible)
				break;
			Level next;
			next.owned = galerkinCoarseLevel(*last.A, last.member);
			next.A = next.owned.get();
			next.b = Eigen::VectorXf::Zero(next.A->size());
			m_levels.push_back(std::move(next));
		}
		const Level& coarsest = m_levels.back();
		if (m_levels.size() > 1)
		{
			m_coarsest.compute(coarsest.A->toSparse().cast<double>());
			m_coarsestFactorised = m_coarsest.info() == Eigen::Success;
		}
	}

	GridMultigrid::~GridMultigrid() = default;

	void GridMultigrid::smooth(const Level& level, int colour) const
	{
		const GridStencilMatrix& A = *level.A;
		const LevelGrid g(A);
		float* x = level.x.data() + A.halo();
		const float* b = level.b.data();
		const Eigen::Index rows = Eigen::Index(g.size[1]) * g.size[2];
#pragma omp parallel for schedule(static) if (A.size() >= kParallelElements)
		for (Eigen::Index row = 0; row < rows; ++row)
		{
			const int y = int(row % g.size[1]), z = int(row / g.size[1]);
			const Eigen::Index base = row * g.size[0];
			for (int col = (y + z + colour) & 1; col < g.size[0]; col += 2)
			{
				const Eigen::Index i = base + col;
				const float d = A.diagonal(i);
				x[i] = d != 0.f ? (b[i] - stencilOffDiagonalProduct(A, x, i)) / d : 0.f;
			}
		}
	}

	void GridMultigrid::cycle(size_t index) const
	{
		const Level& level = m_levels[index];
		const GridStencilMatrix& A = *level.A;
		float* x = level.x.data() + A.halo();
		if (index + 1 == m_levels.size())
		{
			if (m_coarsestFactorised)
			{
				const Eigen::VectorXd solution = m_coarsest.solve(level.b.cast<double>());
				for (Eigen::Index i = 0; i < A.size(); ++i)
					x[i] = float(solution[i]);
				return;
			}
			// A single level (or a coarsest matrix that would not factorise) is smoothed only.
			std::fill(x, x + A.size(), 0.f);
			for (int sweep = 0; sweep < 2; ++sweep)
			{
				smooth(level, 0);
				smooth(level, 1);
			}
			for (int sweep = 0; sweep < 2; ++sweep)
			{
				smooth(level, 1);
				smooth(level, 0);
			}
			return;
		}

		std::fill(x, x + A.size(), 0.f);
		for (int sweep = 0; sweep < kMultigridSweeps; ++sweep)
		{
			smooth(level, 0);
			smooth(level, 1);
		}

		// Residual of the blocks' members, summed into their blocks.
		const Level& next = m_levels[index + 1];
		const LevelGrid fine(A), coarse(*next.A);
		const float* b = level.b.data();
		float* bc = next.b.data();
		const Eigen::Index coarseRows = Eigen::Index(coarse.size[1]) * coarse.size[2];
#pragma omp parallel for schedule(static) if (A.size() >= kParallelElements)
		for (Eigen::Index row = 0; row < coarseRows; ++row)
		{
			const int Y = int(row % coarse.size[1]), Z = int(row / coarse.size[1]);
			for (int X = 0; X < coarse.size[0]; ++X)
			{
				float sum = 0.f;
				for (int z = 2 * Z; z < std::min(2 * Z + 2, fine.size[2]); ++z)
					for (int y = 2 * Y; y < std::min(2 * Y + 2, fine.size[1]); ++y)
						for (int xx = 2 * X; xx < std::min(2 * X + 2, fine.size[0]); ++xx)
						{
							const Eigen::Index i = fine.index(xx, y, z);
							if (level.member[size_t(i)])
								sum += b[i] - A.rowProduct(x, i);
						}
				bc[coarse.index(X, Y, Z)] = sum;
			}
		}

		cycle(index + 1);

		const float* xc = next.x.data() + next.A->halo();
		const Eigen::Index fineRows = Eigen::Index(fine.size[1]) * fine.size[2];
#pragma omp parallel for schedule(static) if (A.size() >= kParallelElements)
		for (Eigen::Index row = 0; row < fineRows; ++row)
		{
			const int y = int(row % fine.size[1]), z = int(row / fine.size[1]);
			const Eigen::Index base = row * fine.size[0];
			const Eigen::Index coarseBase = coarse.index(0, y / 2, z / 2);
			for (int col = 0; col < fine.size[0]; ++col)
				if (level.member[size_t(base + col)])
					x[base + col] += kMultigridCorrection * xc[coarseBase + col / 2];
		}

		for (int sweep = 0; sweep < kMultigridSweeps; ++sweep)
		{
			smooth(level, 1);
			smooth(level, 0);
		}
	}

	void GridMultigrid::apply(const float* r, float* z) const
	{
		const Level& fine = m_levels.front();
		const Eigen::Index n = fine.A->size();
		fine.b = Eigen::Map<const Eigen::VectorXf>(r, n);
		cycle(0);
		std::copy(fine.x.data() + fine.A->halo(), fine.x.data() + fine.A->halo() + n, z);
	}
}
