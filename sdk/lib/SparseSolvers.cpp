/*
 * Solves sparse linear systems with float input and output, through Eigen's solvers or a conjugate
 * gradient written out here. The direct solvers ignore the start vector. The iterative ones begin
 * from it, stop at a tolerance or an iteration limit, and keep the iteration count and relative
 * error of a solve in members. A false result from an iterative solver can still come with an
 * approximate x.
 */
#include "sdk/lib/SparseSolvers.h"

#include "sdk/core/HugePages.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>

#include <cmath>

namespace Quorvane
{
	namespace
	{
		using RowMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor>;

		// Shared by the solvers that use Eigen's iterative classes. If compute fails, x,
		// iterations and error stay untouched; if the iterations run out, they are filled in and
		// the result is false. Vector is one deduced type, so b, start and x must match exactly.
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
		// Reads only the lower triangle and so takes A as symmetric. LDLT needs no square roots,
		// so unlike LLT it does not require positive pivots.
		Eigen::SimplicialLDLT<Matrix> solver(A);
		if (solver.info() != Eigen::Success)
			return false;
		x = solver.solve(b);
		return solver.info() == Eigen::Success;
	}

	bool LLTEigenSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
									 const Eigen::VectorXf&)
	{
		// Factorising in double precision limits the rounding error; only the solution is rounded
		// back to float.
		const Eigen::SparseMatrix<double> Ad = A.cast<double>();
		Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> solver(Ad);
		// The factorisation fails when A is not positive definite.
		if (solver.info() != Eigen::Success)
			return false;
		x = solver.solve(b.cast<double>()).cast<float>();
		return solver.info() == Eigen::Success;
	}

	bool CGSolver::solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
							   const Eigen::VectorXf& start)
	{
		// Lower | Upper makes the products use both stored triangles, so A must hold the full
		// symmetric matrix and not just one half.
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
		// The casts are evaluated into plain VectorXd objects because runIterative needs the same
		// type as xd.
		const bool ok = runIterative(solver, Ad, Eigen::VectorXd(b.cast<double>()), Eigen::VectorXd(start.cast<double>()),
									 xd, m_maxIterations, m_tolerance, m_iterations, m_error);
		// xd is still empty when the solver setup failed; x then falls back to the start vector.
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
		// The loops below take outer[i + 1] as the end of column i, which holds only for
		// compressed storage.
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

		// Below this size a parallel pass costs more in thread start-up and barriers than it saves.
		const bool parallel = n >= 50000;
		Eigen::VectorXf inverseDiagonal(n), r(n), p(n), q(n);
		for (Eigen::VectorXf* v : {&inverseDiagonal, &r, &p, &q})
			adviseHugePages(v->data(), sizeof(float) * size_t(n));
		x = start;
		double bb = 0.0, rr = 0.0, rz = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : bb, rr, rz) if (parallel)
		// One pass sets up the whole state: the residual r = b - Ax, the first direction p as r
		// scaled by the inverse diagonal, and the sums bb, rr and rz.
		for (Eigen::Index i = 0; i < n; ++i)
		{
			float diagonal = 0.f, ax = 0.f;
			for (int k = outer[i]; k < outer[i + 1]; ++k)
			{
				ax += values[k] * x[inner[k]];
				if (inner[k] == i)
					diagonal += values[k];
			}
			// A row without a diagonal entry is left unscaled, which avoids a division by zero.
			inverseDiagonal[i] = diagonal != 0.f ? 1.f / diagonal : 1.f;
			r[i] = b[i] - ax;
			p[i] = inverseDiagonal[i] * r[i];
			bb += double(b[i]) * double(b[i]);
			rr += double(r[i]) * double(r[i]);
			rz += double(r[i]) * double(p[i]);
		}
		// For a zero right-hand side the solution is zero whatever the start, and the relative
		// error below would divide by zero.
		if (bb == 0.0)
		{
			x.setZero(n);
			return true;
		}
		// Compares squared norms to save a root: tolerance 0.001 and bb = 4 give 0.000004, which
		// means a residual norm of 0.002.
		const double threshold = double(m_tolerance) * double(m_tolerance) * bb;

		// Jacobi-preconditioned conjugate gradient in three parallel passes per iteration: the
		// product with its dot product, the updates of x and r with both residual norms, and the
		// new direction (skipped once converged). Sums are accumulated in double precision.
		int iteration = 0;
		// A start vector that already meets the tolerance is returned after zero iterations.
		while (rr > threshold && iteration < m_maxIterations)
		{
			double pq = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : pq) if (parallel)
			for (Eigen::Index i = 0; i < n; ++i)
			{
				float sum = 0.f;
				for (int k = outer[i]; k < outer[i + 1]; ++k)
					sum += values[k] * p[inner[k]];
				q[i] = sum;
				pq += double(p[i]) * double(sum);
			}
			// For a positive definite matrix pq is positive while p is not zero. The negated test
			// also catches NaN; leaving here keeps the x reached so far.
			if (!(pq > 0.0))
				break;
			const float alpha = float(rz / pq);
			double rzNext = 0.0;
			rr = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : rr, rzNext) if (parallel)
			for (Eigen::Index i = 0; i < n; ++i)
			{
				// The residual is updated along with x and not recomputed from b - Ax, which would
				// cost a second matrix product.
				x[i] += alpha * p[i];
				r[i] -= alpha * q[i];
				rr += double(r[i]) * double(r[i]);
				rzNext += double(r[i]) * double(inverseDiagonal[i] * r[i]);
			}
			++iteration;
			if (rr <= threshold)
				break;
			// Needs the old rz, so it must come before the assignment below; the ratio keeps the
			// new direction conjugate to the last one.
			const float beta = float(rzNext / rz);
			rz = rzNext;
#pragma omp parallel for schedule(static) if (parallel)
			for (Eigen::Index i = 0; i < n; ++i)
				p[i] = inverseDiagonal[i] * r[i] + beta * p[i];
		}
		m_iterations = iteration;
		// The residual norm relative to b, for example 0.1 for rr = 1 and bb = 100.
		m_error = std::sqrt(rr / bb);
		// Tested again because the loop can also end at the iteration limit or at the pq check.
		return rr <= threshold;
	}
}
