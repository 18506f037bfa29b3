#include "sdk/lib/SparseSolvers.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>

#include <cmath>
#include <cstdint>
#include <omp.h>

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
		const int n = int(S.rows());
		const int* outer = S.outerIndexPtr();
		const int* inner = S.innerIndexPtr();
		const float* values = S.valuePtr();

		Eigen::VectorXf inverseDiagonal(n), r(n), z(n), p(n), q(n);
		x = start;
		double bb = 0.0, rr = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : bb, rr)
		for (int i = 0; i < n; ++i)
		{
			float diagonal = 0.f, ax = 0.f;
			for (int k = outer[i]; k < outer[i + 1]; ++k)
			{
				ax += values[k] * x[inner[k]];
				if (inner[k] == i)
					diagonal += values[k];
			}
			inverseDiagonal[i] = diagonal != 0.f ? 1.f / diagonal : 1.f;
			r[i] = b[i] - ax;
			bb += double(b[i]) * double(b[i]);
			rr += double(r[i]) * double(r[i]);
		}
		if (bb == 0.0)
		{
			x.setZero(n);
			return true;
		}

		// z = M^-1 r for the symmetric successive over-relaxation M of each thread's block of
		// rows (entries coupling two blocks are left out, so the blocks run in parallel): a
		// forward sweep, then a backward one. Returns r . z.
		auto precondition = [&]()
		{
			constexpr float omega = 1.5f;
			double rz = 0.0;
#pragma omp parallel reduction(+ : rz)
			{
				const int blocks = omp_get_num_threads(), block = omp_get_thread_num();
				const int first = int(int64_t(n) * block / blocks), last = int(int64_t(n) * (block + 1) / blocks);
				for (int i = first; i < last; ++i)
				{
					float lower = 0.f;
					for (int k = outer[i]; k < outer[i + 1]; ++k)
						if (inner[k] >= first && inner[k] < i)
							lower += values[k] * z[inner[k]];
					z[i] = (r[i] - omega * lower) * inverseDiagonal[i];
				}
				for (int i = last - 1; i >= first; --i)
				{
					float upper = 0.f;
					for (int k = outer[i]; k < outer[i + 1]; ++k)
						if (inner[k] > i && inner[k] < last)
							upper += values[k] * z[inner[k]];
					z[i] -= omega * upper * inverseDiagonal[i];
					rz += double(r[i]) * double(z[i]);
				}
			}
			return rz;
		};

		// Preconditioned conjugate gradient; sums are accumulated in double precision.
		const double threshold = double(m_tolerance) * double(m_tolerance) * bb;
		double rz = precondition();
		p = z;
		int iteration = 0;
		while (rr > threshold && iteration < m_maxIterations)
		{
			double pq = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : pq)
			for (int i = 0; i < n; ++i)
			{
				float sum = 0.f;
				for (int k = outer[i]; k < outer[i + 1]; ++k)
					sum += values[k] * p[inner[k]];
				q[i] = sum;
				pq += double(p[i]) * double(sum);
			}
			if (!(pq > 0.0))
				break;
			const float alpha = float(rz / pq);
			rr = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : rr)
			for (int i = 0; i < n; ++i)
			{
				x[i] += alpha * p[i];
				r[i] -= alpha * q[i];
				rr += double(r[i]) * double(r[i]);
			}
			++iteration;
			if (rr <= threshold)
				break;
			const double rzNext = precondition();
			const float beta = float(rzNext / rz);
			rz = rzNext;
#pragma omp parallel for schedule(static)
			for (int i = 0; i < n; ++i)
				p[i] = z[i] + beta * p[i];
		}
		m_iterations = iteration;
		m_error = std::sqrt(rr / bb);
		return rr <= threshold;
	}
}
