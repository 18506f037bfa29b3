#include "sdk/lib/numerics/SparseSolvers.h"

#include "sdk/core/Log.h"
#include "sdk/core/SystemResources.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/numerics/MultigridConjugateGradient.h"

#include <Eigen/CholmodSupport>
#include <Eigen/IterativeLinearSolvers>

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

		/// The supernodal cholmodFactor, with the symbolic analysis's sizes in reach.
		class CholmodFactorisation : public Eigen::CholmodSupernodalLLT<CholmodMatrix, Eigen::Lower>
		{
		public:
			CholmodFactorisation() { cholmod().print = 0; }

			/// Bytes of the numeric cholmodFactor planned by the analysis: the factor's values and
			/// row indices, and the update workspace.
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
		const CholmodMatrix lower = CholmodMatrix(A.cast<double>()).triangularView<Eigen::Lower>();
		CholmodFactorisation cholmodFactor;
		cholmodFactor.analyzePattern(lower);
		if (cholmodFactor.info() != Eigen::Success)
		{
			m_failure = "the symbolic analysis failed (not enough memory?)";
			return false;
		}
		m_estimate = cholmodFactor.plannedBytes();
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
		const double work = cholmodFactor.cholmod().fl;
		if (m_workBudget > 0.0 && work > m_workBudget)
		{
			std::ostringstream s;
			s << "factorising " << A.rows() << " unknowns takes about " << work << " operations, more than the "
			  << m_workBudget << " allowed";
			m_failure = s.str();
			return false;
		}
		cholmodFactor.factorize(lower);
		if (cholmodFactor.info() != Eigen::Success)
		{
			m_failure = "the cholmodFactor failed: the matrix is not positive definite or memory ran out";
			return false;
		}
		const Eigen::VectorXd solution = cholmodFactor.solve(b.cast<double>());
		if (cholmodFactor.info() != Eigen::Success || solution.size() != b.size())
		{
			m_failure = "the triangular solves failed";
			return false;
		}
		x = solution.cast<float>();
		return true;
	}
}
