#pragma once
// Geometric multigrid for a symmetric positive definite grid-stencil matrix, used as the
// preconditioner of the conjugate gradient. Each coarser level joins 2 x 2 x 2 nodes into one
// and takes the Galerkin product Pᵀ A P of piecewise-constant prolongation, which keeps the
// face-neighbour stencil, so every level is a GridStencilMatrix. Rows without any coupling (the
// seeds of a random-walker system, nodes surrounded by seeds) are solved exactly by the smoother
// and take no part in the coarse levels, so they neither weigh down nor move their block.
// The smoother is red-black Gauss-Seidel, red then black before the coarse correction and black
// then red after it, and the coarse correction is scaled by a fixed factor below 2, so one
// V-cycle is a symmetric positive definite operator. The coarsest
// level is factorised in double precision.

#include "sdk/lib/numerics/GridStencilMatrix.h"

#include <Eigen/SparseCholesky>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane
{
	class GridMultigrid
	{
	public:
		/// Builds the levels below `A`, which must outlive this object.
		explicit GridMultigrid(const GridStencilMatrix& A);
		~GridMultigrid();

		/// z = one V-cycle applied to r, both of A's size (z need not be padded).
		void apply(const float* r, float* z) const;

		/// Number of levels, the fine one included.
		int levels() const { return int(m_levels.size()); }
		/// The matrix of level k (0 is the fine one).
		const GridStencilMatrix& level(int k) const { return *m_levels[size_t(k)].A; }

	private:
		struct Level
		{
			const GridStencilMatrix* A = nullptr;
			std::unique_ptr<GridStencilMatrix> owned;
			/// 1 where the row has a coupling: such nodes belong to their block on the next level.
			std::vector<uint8_t> member;
			/// Work vectors, padded by the stencil's halo on both sides.
			mutable Eigen::VectorXf x, b, r;
		};

		void cycle(size_t level) const;
		void smooth(const Level& level, int colour) const;

		std::vector<Level> m_levels;
		Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> m_coarsest;
		bool m_coarsestFactorised = false;
	};
}
