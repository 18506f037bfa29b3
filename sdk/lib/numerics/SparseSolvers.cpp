#include "sdk/lib/numerics/SparseSolvers.h"

#include "sdk/core/Log.h"
#include "sdk/core/SystemResources.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/numerics/MultigridConjugateGradient.h"

#include <Eigen/CholmodSupport>
#include <Eigen/IterativeLinearSolvers>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Quorvane
{
	namespace
	{
		template <typename Scalar>
		bool incompleteCholeskyConjugateGradient(const SparseSolver::Matrix& A, const Eigen::VectorXf& b,
												 const Eigen::VectorXf& start, Eigen::VectorXf& x, int maxIterations,
												 float tolerance, int& iterations, double& error)
		{
			using MatrixS = Eigen::SparseMatrix<Scalar>;
			using VectorS = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
			const MatrixS As = A.cast<Scalar>();
			Eigen::ConjugateGradient<MatrixS, Eigen::Lower | Eigen::Upper, Eigen::IncompleteCholesky<Scalar>> solver;
			solver.setMaxIterations(maxIterations);
			solver.setTolerance(Scalar(tolerance));
			solver.compute(As);
			if (solver.info() != Eigen::Success)
				return false;
			const VectorS xs = solver.solveWithGuess(b.cast<Scalar>(), start.cast<Scalar>());
			x = xs.template cast<float>();
			iterations = int(solver.iterations());
			error = double(solver.error());
			return solver.info() == Eigen::Success;
		}

		std::string solverMegabytes(uint64_t bytes)
		{
			std::ostringstream s;
			s.setf(std::ios::fixed);
			s.precision(bytes < 10'000'000 ? 2 : 0);
			s << double(bytes) / 1e6 << " MB";
			return s.str();
		}

		using CholmodMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, SuiteSparse_long>;

		/// The supernodal factorisation, with the symbolic analysis's sizes in reach.
		class CholmodFactorisation : public Eigen::CholmodSupernodalLLT<CholmodMatrix, Eigen::Lower>
		{
		public:
			CholmodFactorisation() { cholmod().print = 0; }

			/// Restricts the analysis to the minimum-degree ordering and the column counts: no
			/// nested dissection, no supernodal pattern. On 2 M unknowns of a volume that takes a
			/// few seconds where the full analysis takes half a minute.
			void countOnly()
			{
				cholmod().nmethods = 1;
				cholmod().method[0].ordering = CHOLMOD_AMD;
				cholmod().supernodal = CHOLMOD_SIMPLICIAL;
			}

			/// Floating-point operations of the numeric factorisation the analysis planned.
			double plannedOperations() { return cholmod().fl; }

			/// Bytes of the numeric factor planned by the analysis: the factor's values and row
			/// indices, and the update workspace.
			uint64_t plannedBytes()
			{
				const cholmod_factor* L = m_cholmodFactor;
				if (!L)
					return 0;
				if (L->is_super)
					return uint64_t(L->xsize) * sizeof(double) + uint64_t(L->ssize) * sizeof(SuiteSparse_long) +
						   uint64_t(L->maxcsize) * sizeof(double) + uint64_t(L->n) * 6 * sizeof(SuiteSparse_long);
				return uint64_t(cholmod().lnz) * (sizeof(double) + sizeof(SuiteSparse_long));
			}
		};

		/// CHOLMOD opens its parallel regions with a fixed team of CHOLMOD_OMP_NUM_THREADS threads,
		/// whatever the process may run: the user's OMP_NUM_THREADS, the computation's thread
		/// budget, the threads a limit on the user's processes lets it start. Under a smaller count
		/// its regions run on the calling thread (none of them becomes active while this lives);
		/// their work is light next to the factorisation's, which runs on the calling thread anyway.
		class CholmodThreads
		{
		public:
			CholmodThreads()
				: m_levels(omp_get_max_active_levels())
			{
				if (std::min(omp_get_max_threads(), omp_get_thread_limit()) < CHOLMOD_OMP_NUM_THREADS)
					omp_set_max_active_levels(0);
			}
			~CholmodThreads() { omp_set_max_active_levels(m_levels); }
			CholmodThreads(const CholmodThreads&) = delete;
			CholmodThreads& operator=(const CholmodThreads&) = delete;

		private:
			int m_levels;
		};

		/// The minimum-degree ordering needs 2 to 6 times the work of nested dissection on volumes
		/// (2.2 times on 32^3 unknowns, 2.6 on 64^3, 5.4 on 128^3) and as little on slices; beyond
		/// this factor no ordering brings a factorisation within its budget.
		constexpr double kDirectOrderingGain = 10.0;

		/// The lower triangle of A in double precision, built in one pass: Eigen's generic
		/// conversions grow the result entry by entry and take seconds on millions of unknowns.
		CholmodMatrix lowerTriangle(const SparseSolver::Matrix& A)
		{
			const Eigen::Index n = A.cols();
			CholmodMatrix L(n, n);
			SuiteSparse_long* outer = L.outerIndexPtr();
			outer[0] = 0;
			for (Eigen::Index j = 0; j < n; ++j)
			{
				SuiteSparse_long count = 0;
				for (SparseSolver::Matrix::InnerIterator it(A, j); it; ++it)
					count += it.row() >= j ? 1 : 0;
				outer[j + 1] = outer[j] + count;
			}
			L.resizeNonZeros(Eigen::Index(outer[n]));
			SuiteSparse_long* rows = L.innerIndexPtr();
			double* values = L.valuePtr();
			for (Eigen::Index j = 0; j < n; ++j)
			{
				SuiteSparse_long at = outer[j];
				for (SparseSolver::Matrix::InnerIterator it(A, j); it; ++it)
					if (it.row() >= j)
					{
						rows[at] = SuiteSparse_long(it.row());
						values[at++] = double(it.value());
					}
			}
			return L;
		}

		/// Smallest leading block of the unknowns whose minimum-degree counts are taken before the
		/// whole system's; each next block is eight times larger.
		constexpr Eigen::Index kDirectLeadingBlock = 32768;

		/// The refusal of a factorisation over budget; `analysed` is how many of the unknowns
		/// (the leading ones) the operation count was taken on.
		std::string tooMuchWork(Eigen::Index unknowns, Eigen::Index analysed, double operations, double budget)
		{
			std::ostringstream s;
			s.precision(3);
			s << "factorising " << unknowns << " unknowns takes " << (analysed < unknowns ? "more than " : "")
			  << "about " << operations << " floating-point operations by its symbolic analysis";
			if (analysed < unknowns)
				s << " (of its first " << analysed << " unknowns alone)";
			s << ", more than the " << budget << " allowed: far longer than an iterative solve; an iterative solver "
			  << "(ids 2 to 7) solves this system in seconds";
			return s.str();
		}
	}

	bool IterativeSparseSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
											const Eigen::VectorXf& start)
	{
		int iterations = 0;
		double error = 0.0;
		const bool solved =
			doublePrecision()
				? incompleteCholeskyConjugateGradient<double>(A, b, start, x, m_maxIterations, m_tolerance, iterations, error)
				: incompleteCholeskyConjugateGradient<float>(A, b, start, x, m_maxIterations, m_tolerance, iterations, error);
		if (x.size() != b.size())
			x = start;
		return finish(iterations, error, solved);
	}

	bool IterativeSparseSolver::solveGrid(const GridStencilMatrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x)
	{
		begin();
		const Eigen::Index n = A.size();
		if (b.size() != n)
		{
			m_failure = "system of mismatched size";
			QV_LOG(Log::Error, "SparseSolver", name() + ": " + m_failure);
			return false;
		}
		if (n == 0)
		{
			x.resize(0);
			return true;
		}
		if (x.size() != n)
			x = b;
		const ConjugateGradientResult result =
			multigridConjugateGradient(A, b.data(), x.data(), m_maxIterations, m_tolerance);
		return conclude(finish(result.iterations, result.error, result.converged), x);
	}

	bool DirectSparseSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
										 const Eigen::VectorXf&)
	{
		m_estimate = 0;
		const CholmodThreads threads;
		const CholmodMatrix lower = lowerTriangle(A);
		if (m_workBudget > 0.0)
		{
			// The full analysis of a large volume takes longer than an iterative solve; the
			// minimum-degree counts alone turn down what is far beyond the budget. They are taken
			// on growing leading blocks first: eliminating a block's unknowns alone never needs
			// more work than eliminating them within the whole system, whatever the ordering, so
			// a block far over the budget rules the whole out in a fraction of the time.
			const Eigen::Index n = A.rows();
			for (Eigen::Index k = std::min(kDirectLeadingBlock, n);; k = std::min(8 * k, n))
			{
				CholmodFactorisation counts;
				counts.countOnly();
				if (k < n)
					counts.analyzePattern(CholmodMatrix(lower.topLeftCorner(k, k)));
				else
					counts.analyzePattern(lower);
				if (counts.info() == Eigen::Success && counts.plannedOperations() > kDirectOrderingGain * m_workBudget)
				{
					m_failure = tooMuchWork(n, k, counts.plannedOperations(), m_workBudget);
					return false;
				}
				if (k == n)
					break;
			}
		}
		CholmodFactorisation factorisation;
		factorisation.analyzePattern(lower);
		if (factorisation.info() != Eigen::Success)
		{
			m_failure = "the symbolic analysis failed (not enough memory?)";
			return false;
		}
		m_estimate = factorisation.plannedBytes();
		const uint64_t budget = m_budget > 0 ? m_budget : availableMemoryBytes();
		if (budget > 0 && m_estimate > budget)
		{
			std::ostringstream s;
			s << "factorising " << A.rows() << " unknowns needs about " << solverMegabytes(m_estimate) << ", but only "
			  << solverMegabytes(budget) << " are available; an iterative solver (ids 2 to 7) solves this system in far "
			  << "less memory";
			m_failure = s.str();
			return false;
		}
		if (m_workBudget > 0.0 && factorisation.plannedOperations() > m_workBudget)
		{
			m_failure = tooMuchWork(A.rows(), A.rows(), factorisation.plannedOperations(), m_workBudget);
			return false;
		}
		factorisation.factorize(lower);
		if (factorisation.info() != Eigen::Success)
		{
			m_failure = "the factorisation failed: the matrix is not positive definite or memory ran out";
			return false;
		}
		const Eigen::VectorXd solution = factorisation.solve(b.cast<double>());
		if (factorisation.info() != Eigen::Success || solution.size() != b.size())
		{
			m_failure = "the triangular solves failed";
			return false;
		}
		x = solution.cast<float>();
		return true;
	}
}
