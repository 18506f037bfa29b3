#include "sdk/lib/numerics/SparseSolvers.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/core/SystemResources.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/numerics/MultigridConjugateGradient.h"

#include <Eigen/CholmodSupport>
#include <Eigen/IterativeLinearSolvers>

#include <omp.h>

#include <algorithm>
#include <cmath>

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
			return String::fixed(double(bytes) / 1e6, bytes < 10'000'000 ? 2 : 0) + " MB";
		}

		using CholmodMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, SuiteSparse_long>;

		/// A dense matrix of doubles allocated by the library, freed with it; null when the
		/// memory could not be had.
		struct CholmodDense
		{
			CholmodDense(cholmod_common& common, size_t rows, size_t columns)
				: common(common)
				, matrix(cholmod_l_allocate_dense(rows, columns, rows, CHOLMOD_REAL, &common))
			{
			}
			~CholmodDense() { cholmod_l_free_dense(&matrix, &common); }
			CholmodDense(const CholmodDense&) = delete;
			CholmodDense& operator=(const CholmodDense&) = delete;

			cholmod_common& common;
			/// Handed to the library, which may replace it.
			cholmod_dense* matrix;
		};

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

			/// Runs the symbolic analysis; whether it made a factor. The wrapper reports success
			/// whatever the library returned, so its factor and status are checked here.
			bool analyse(const CholmodMatrix& A)
			{
				analyzePattern(A);
				return m_cholmodFactor && cholmod().status >= CHOLMOD_OK;
			}

			/// Runs the numeric factorisation after `analyse`; whether the factor is whole. The
			/// wrapper takes a factor the library gave up on for lack of memory as complete.
			bool factorise(const CholmodMatrix& A)
			{
				factorize(A);
				return cholmod().status >= CHOLMOD_OK && info() == Eigen::Success;
			}

			/// Solves A X = B for every column of `x` (the right-hand sides in, the solutions out)
			/// through the library's supernodal solve. Its result and workspaces are allocated and
			/// checked here first, in the shapes the solve keeps as they are, so that the solve
			/// itself allocates nothing: left to allocate them, it does not check one it could not
			/// have and reads through the null pointer. False when memory runs out (then with
			/// `outOfMemory` set) or for a factor of another kind.
			bool solveInPlace(Eigen::MatrixXd& x, bool& outOfMemory)
			{
				outOfMemory = false;
				cholmod_factor* L = m_cholmodFactor;
				if (!L || !L->is_super || !L->is_ll || L->xtype != CHOLMOD_REAL || Eigen::Index(L->n) != x.rows())
					return false;
				cholmod_common& common = cholmod();
				const size_t n = L->n, columns = size_t(x.cols());
				// Every call of the library resets its status: each allocation is checked by its result.
				CholmodDense solution(common, n, columns), forward(common, n, columns),
					update(common, columns, L->maxesize);
				outOfMemory = !solution.matrix || !forward.matrix || !update.matrix;
				if (outOfMemory)
					return false;
				cholmod_dense rightHandSides{};
				rightHandSides.nrow = n;
				rightHandSides.ncol = columns;
				rightHandSides.nzmax = n * columns;
				rightHandSides.d = n;
				rightHandSides.x = x.data();
				rightHandSides.xtype = CHOLMOD_REAL;
				rightHandSides.dtype = CHOLMOD_DOUBLE;
				if (!cholmod_l_solve2(CHOLMOD_A, L, &rightHandSides, nullptr, &solution.matrix, nullptr, &forward.matrix,
									  &update.matrix, &common) ||
					common.status < CHOLMOD_OK || !solution.matrix)
				{
					outOfMemory = this->outOfMemory();
					return false;
				}
				const auto* values = static_cast<const double*>(solution.matrix->x);
				for (size_t c = 0; c < columns; ++c)
					x.col(Eigen::Index(c)) = Eigen::Map<const Eigen::VectorXd>(values + c * solution.matrix->d, Eigen::Index(n));
				return true;
			}

			/// Whether the last step failed for lack of memory (or of room in the library's indices).
			bool outOfMemory() { return cholmod().status == CHOLMOD_OUT_OF_MEMORY || cholmod().status == CHOLMOD_TOO_LARGE; }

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

		/// Why a symbolic analysis made no factor.
		std::string analysisFailure(CholmodFactorisation& analysis)
		{
			return analysis.outOfMemory() ? "the symbolic analysis failed: not enough memory"
										  : "the symbolic analysis failed (status " + std::to_string(analysis.cholmod().status) + ")";
		}

		/// Smallest leading block of the unknowns whose minimum-degree counts are taken before the
		/// whole system's; each next block is eight times larger.
		constexpr Eigen::Index kDirectLeadingBlock = 32768;

		/// The refusal of a factorisation over budget; `analysed` is how many of the unknowns
		/// (the leading ones) the operation count was taken on.
		std::string tooMuchWork(Eigen::Index unknowns, Eigen::Index analysed, double operations, double budget)
		{
			std::string text = "factorising " + std::to_string(unknowns) + " unknowns takes " +
							   (analysed < unknowns ? "more than " : "") + "about " + String::general(operations, 3) +
							   " floating-point operations by its symbolic analysis";
			if (analysed < unknowns)
				text += " (of its first " + std::to_string(analysed) + " unknowns alone)";
			return text + ", more than the " + String::general(budget, 3) +
				   " allowed: far longer than an iterative solve; an iterative solver (ids 2 to 7) solves this system in seconds";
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

	bool IterativeSparseSolver::solveGrid(const GridStencilMatrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
										  const SolveObservers& observers)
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
			multigridConjugateGradient(A, b.data(), x.data(), m_maxIterations, m_tolerance, observers);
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
				if (!(k < n ? counts.analyse(CholmodMatrix(lower.topLeftCorner(k, k))) : counts.analyse(lower)))
				{
					m_failure = analysisFailure(counts);
					return false;
				}
				if (counts.plannedOperations() > kDirectOrderingGain * m_workBudget)
				{
					m_failure = tooMuchWork(n, k, counts.plannedOperations(), m_workBudget);
					return false;
				}
				if (k == n)
					break;
			}
		}
		CholmodFactorisation factorisation;
		if (!factorisation.analyse(lower))
		{
			m_failure = analysisFailure(factorisation);
			return false;
		}
		m_estimate = factorisation.plannedBytes();
		const uint64_t budget = m_budget > 0 ? m_budget : availableMemoryBytes();
		if (budget > 0 && m_estimate > budget)
		{
			m_failure = "factorising " + std::to_string(A.rows()) + " unknowns needs about " + solverMegabytes(m_estimate) +
						", but only " + solverMegabytes(budget) +
						" are available; an iterative solver (ids 2 to 7) solves this system in far less memory";
			return false;
		}
		if (m_workBudget > 0.0 && factorisation.plannedOperations() > m_workBudget)
		{
			m_failure = tooMuchWork(A.rows(), A.rows(), factorisation.plannedOperations(), m_workBudget);
			return false;
		}
		if (!factorisation.factorise(lower))
		{
			m_failure = factorisation.outOfMemory() ? "the factorisation failed: not enough memory"
													: "the factorisation failed: the matrix is not positive definite";
			return false;
		}
		Eigen::MatrixXd solution = b.cast<double>();
		bool outOfMemory = false;
		if (!factorisation.solveInPlace(solution, outOfMemory))
		{
			m_failure = outOfMemory ? "the triangular solves failed: not enough memory"
									: "the triangular solves failed: the factor is not supernodal";
			return false;
		}
		x = solution.col(0).cast<float>();
		return true;
	}
}
