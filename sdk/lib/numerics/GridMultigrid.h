#pragma once
// Aggregation multigrid for a grid-stencil matrix with non-positive couplings and a diagonal at
// least the sum of their magnitudes (a weighted graph Laplacian plus a non-negative diagonal, as
// the random walker assembles it), used as the preconditioner of the conjugate gradient.
//
// The weights of real images vary over orders of magnitude, and the errors a smoother leaves are
// nearly constant on regions joined by strong couplings, whatever their shape. Fixed blocks of the
// grid cut such regions, so each coarser level joins nodes along their strong couplings instead: a
// coupling is strong when it is at least half the strongest coupling of both its nodes,
// and a node left over joins the aggregate it is most strongly coupled to from its own side. The
// rows are cut into shares sized by the level alone: the even shares are joined first, each on its
// own, then the odd ones, whose nodes may also join the finished aggregates of the even shares, so
// the couplings across shares are kept whatever the team. The coarse matrix is the
// Galerkin product Pᵀ A P of piecewise-constant prolongation. Coarse levels are general sparse
// matrices; their diagonals are summed from what every node loses to seeds and to the diagonal
// shift, never by cancellation, so they stay exactly diagonally dominant in single precision.
// Rows without any coupling (the seeds of a random-walker system) and rows whose diagonal is at
// least five times their couplings are solved well by the smoother and take no part in the coarse
// levels.
//
// The smoother is Gauss-Seidel: two red-black sweeps on the grid; one sweep forward over each
// share of the rows on coarse levels, the shares sized by the level alone (even shares first, then
// odd ones reading the even ones just swept); mirrored after the coarse correction, and the
// correction is scaled by a fixed factor below 2. The fine
// level visits the first coarse level once; every coarse level visits the next one twice, the
// second time on what the first left, which corrects the smooth errors the aggregates leave
// better than one visit (a W-cycle below the first coarse level: visiting the first one twice
// would double the work of the largest coarse level). One cycle is a symmetric positive definite
// operator. The coarsest level is factorised
// in double precision. The shares follow the number of rows, never the number of threads, and
// each row's sums run in a fixed order, so a cycle gives the same bits whatever the team.

#include "sdk/lib/numerics/GridStencilMatrix.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <deque>
#include <functional>
#include <vector>

namespace Quorvane
{
	class MultigridBuildProgress;

	/// The nodes of a multigrid level joined into the nodes of the next one.
	struct GridMultigridAggregation
	{
		/// Per node, its node on the next level or -1.
		std::vector<int> aggregate;
		/// Per node of the next level, its members on this level: members[memberStart[I] ...
		/// memberStart[I + 1]).
		std::vector<int> memberStart, members;
		int coarseSize() const { return memberStart.empty() ? 0 : int(memberStart.size()) - 1; }
	};

	class GridMultigrid
	{
	public:
		using CoarseMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;

		/// Told the share of the levels' build done, in [0, 1], as each pass of it ends: per level
		/// the aggregation and the Galerkin product, weighted by the rows and couplings they read.
		/// The shares follow the matrix alone, never the team, and end at 1.
		using BuildObserver = std::function<void(double share)>;

		/// Builds the levels below `A`, which must outlive this object.
		explicit GridMultigrid(const GridStencilMatrix& A, const BuildObserver& observer = {});
		~GridMultigrid();

		/// z = one cycle applied to r, both of A's size (z need not be padded).
		void apply(const float* r, float* z) const;

		/// Number of levels, the fine one included.
		int levels() const { return 1 + int(m_coarse.size()); }
		/// For every node of level k (0 is the fine one), its node on level k + 1, or -1 for a node
		/// that takes no part in the coarser levels.
		const std::vector<int>& aggregates(int k) const;
		/// The matrix of level k >= 1.
		const CoarseMatrix& coarseMatrix(int k) const { return m_coarse[size_t(k - 1)].A; }

	private:
		using Aggregation = GridMultigridAggregation;
		struct CoarseLevel
		{
			CoarseMatrix A;
			Eigen::VectorXf inverseDiagonal;
			/// What every node loses outside the couplings it keeps on this level: to seeds, to the
			/// diagonal shift and to nodes left out of it.
			std::vector<double> excess;
			Aggregation next;
			/// x: the correction; b, r: the right-hand side and the residual; before: the values
			/// a share reads from the shares swept beside it; firstVisit: the correction of the
			/// first of the two visits the level above makes.
			mutable Eigen::VectorXf x, b, r, before, firstVisit;
			/// The smoother's shares; whether no coupling joins two shares of one turn, so that a
			/// share reads the others straight from x; whether the team sweeps them.
			int shares = 1;
			bool sharesApart = false;
			bool parallel = false;
		};

		/// Adds the levels below the last one until they stop coarsening, and factorises the
		/// coarsest; `excess` is scratch of the aggregation, `fineEntries` the fine level's.
		void addCoarseLevels(std::vector<double>& excess, double fineEntries, MultigridBuildProgress& progress);

		// The passes below are shared by the team of the parallel region they are called in (on
		// the calling thread alone outside one); each ends when all its rows are done.
		void cycle(size_t level) const;
		void cycleFine() const;
		void smoothFine(int colour) const;
		void smoothCoarse(const CoarseLevel& level, bool forward, int sweeps) const;
		/// level.r = level.b - level.A x.
		void coarseResidual(const CoarseLevel& level, const Eigen::VectorXf& x) const;
		/// Residual of level k's members summed into level k + 1's right-hand side.
		void restrictResidual(const Aggregation& aggregation, const float* r, Eigen::VectorXf& coarse) const;
		/// x += the scaled correction coarse (+ added, when given) of each node's aggregate.
		void prolongate(const Aggregation& aggregation, const Eigen::VectorXf& coarse, const Eigen::VectorXf* added,
						float* x) const;

		const GridStencilMatrix* m_fine = nullptr;
		Aggregation m_fineAggregation;
		mutable Eigen::VectorXf m_x, m_b, m_r;
		/// Levels are added in place: a deque never moves the ones already built.
		std::deque<CoarseLevel> m_coarse;
		Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> m_coarsest;
		bool m_coarsestFactorised = false;
	};
}
