#include "sdk/lib/numerics/SparseSolvers.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/numerics/JacobiConjugateGradient.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>

#include <cmath>

namespace Quorvane
{
	namespace
	{
		using RowMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor>;

		template <typename Solver, typename MatrixType, typename Vector>
		bool runIterative(Solver& solver, const MatrixType& A, const Vector& b, const Vector& start, Vector& x,
						  int maxIterations, float tolerance, int& iterations, double& error)
		{
			solver.setMaxIterations(maxIterations);
			solver.setTolerance(tolerance);
			solver.compute(A);
			if (solver.info() != Eigen::Success)
				return false;
			x = solver.solveWithGuess(b, start);
			iterations = int(solver.iterations());
			error = double(solver.error());
			return solver.info() == Eigen::Success;
		}
	}

	bool LLTFloatSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
									 const Eigen::VectorXf&)
	{
		Eigen::SimplicialLDLT<Matrix> solver(A);
		if (solver.info() != Eigen::Success)
			return false;
		x = solver.solve(b);
		return solver.info() == Eigen::Success;
	}

	bool LLTEigenSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
									 const Eigen::VectorXf&)
	{
		const Eigen::SparseMatrix<double> Ad = A.cast<double>();
		Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> solver(Ad);
		if (solver.info() != Eigen::Success)
			return false;
		x = solver.solve(b.cast<double>()).cast<float>();
		return solver.info() == Eigen::Success;
	}

	bool CGSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
							   const Eigen::VectorXf& start)
	{
		Eigen::ConjugateGradient<Matrix, Eigen::Lower | Eigen::Upper, Eigen::IncompleteCholesky<float>> solver;
		return runIterative(solver, A, b, start, x, m_maxIterations, m_tolerance, m_iterations, m_error);
	}

	bool BiCGStabSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
									 const Eigen::VectorXf& start)
	{
		// Row-major storage lets Eigen run the matrix-vector products on all threads.
		const RowMatrix Ar = A;
		Eigen::BiCGSTAB<RowMatrix> solver;
		return runIterative(solver, Ar, b, start, x, m_maxIterations, m_tolerance, m_iterations, m_error);
	}

	bool BiCGStabEigenSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
										  const Eigen::VectorXf& start)
	{
		if (!m_double)
		{
			const RowMatrix Ar = A;
			Eigen::BiCGSTAB<RowMatrix> solver;
			return runIterative(solver, Ar, b, start, x, m_maxIterations, m_tolerance, m_iterations, m_error);
		}
		using RowMatrixD = Eigen::SparseMatrix<double, Eigen::RowMajor>;
		const RowMatrixD Ad = A.cast<double>();
		Eigen::BiCGSTAB<RowMatrixD> solver;
		Eigen::VectorXd xd;
		const bool ok = runIterative(solver, Ad, Eigen::VectorXd(b.cast<double>()), Eigen::VectorXd(start.cast<double>()),
									 xd, m_maxIterations, m_tolerance, m_iterations, m_error);
		x = xd.size() == b.size() ? Eigen::VectorXf(xd.cast<float>()) : start;
		return ok;
	}

	bool BiCGStabViennaCPUSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
											  const Eigen::VectorXf& start)
	{
		// The system is symmetric, so column i of the column-major matrix is row i: the products
		// run on its own arrays, without a row-major copy. Only a matrix with spare room per
		// column (left by insertions) is packed first.
		Matrix packed;
		if (!A.isCompressed())
		{
			packed = A;
			packed.makeCompressed();
		}
		const Matrix& S = A.isCompressed() ? A : packed;
		const Eigen::Index n = S.rows();
		const int* outer = S.outerIndexPtr();
		const int* inner = S.innerIndexPtr();
		const float* values = S.valuePtr();

		const auto diagonal = [outer, inner, values](Eigen::Index i)
		{
			float sum = 0.f;
			for (int k = outer[i]; k < outer[i + 1]; ++k)
				if (inner[k] == i)
					sum += values[k];
			return sum;
		};
		const auto row = [outer, inner, values](const float* v, Eigen::Index i)
		{
			float sum = 0.f;
			for (int k = outer[i]; k < outer[i + 1]; ++k)
				sum += values[k] * v[inner[k]];
			return sum;
		};
		x = start;
		return finish(jacobiConjugateGradient(n, 0, row, diagonal, b.data(), x.data(), m_maxIterations, m_tolerance,
											  n >= kParallelElements));
	}

	bool BiCGStabViennaCPUSolver::solveGrid(const GridStencilMatrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x)
	{
		m_iterations = 0;
		m_error = 0.0;
		const Eigen::Index n = A.size();
		if (b.size() != n)
		{
			QV_LOG(Log::Error, "SparseSolver", name() + ": system of mismatched size");
			return false;
		}
		if (n == 0)
		{
			x.resize(0);
			return true;
		}
		if (x.size() != n)
			x = b;
		const auto row = [&A](const float* v, Eigen::Index i) { return A.rowProduct(v, i); };
		const auto diagonal = [&A](Eigen::Index i) { return A.diagonal(i); };
		const bool solved = finish(jacobiConjugateGradient<true>(n, A.halo(), row, diagonal, b.data(), x.data(),
																 m_maxIterations, m_tolerance, n >= kParallelElements));
		return conclude(solved, x);
	}

	bool BiCGStabViennaCPUSolver::finish(const ConjugateGradientResult& result)
	{
		m_iterations = result.iterations;
		m_error = result.error;
		return result.converged;
	}
}
