#pragma once
// Sparse linear solvers for symmetric positive (semi-)definite systems in single precision, as
// the graph-based segmentation assembles them. Each solver is constructed with its settings and
// solves A x = b from a start vector; iterative ones stop at a relative residual |Ax - b| / |b|
// below the tolerance or at the iteration limit.

#include "sdk/lib/numerics/MultigridConjugateGradient.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <string>

namespace Quorvane
{
	class GridStencilMatrix;

	class SparseSolver
	{
	public:
		using Matrix = Eigen::SparseMatrix<float>;

		virtual ~SparseSolver() = default;

		/// Solves A x = b; `start` is the initial guess of iterative solvers (ignored by direct ones).
		/// An empty system gives an empty x. Returns false when the solver failed (a factorisation
		/// that broke down or was refused, a size mismatch, or no convergence within the iteration
		/// limit); x then holds the best solution found, or the start vector, and `failure()` says
		/// why in one line, which was also logged once as a warning.
		bool solve(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x, const Eigen::VectorXf& start);

		void setVerbose(bool verbose) { m_verbose = verbose; }
		/// Whether a failed solve logs its warning (on by default); off for a caller that tries
		/// another solver next.
		void setReportFailures(bool report) { m_reportFailures = report; }
		bool verbose() const { return m_verbose; }

		/// Iterations of the last solve (0 for direct solvers) and its relative residual estimate.
		int iterations() const { return m_iterations; }
		double error() const { return m_error; }
		/// Why the last solve failed; empty after a success.
		const std::string& failure() const { return m_failure; }

		virtual std::string name() const = 0;

	protected:
		/// Called with a square, non-empty system whose vectors have matching sizes. On failure it
		/// may describe the reason in `m_failure`.
		virtual bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
								 const Eigen::VectorXf& start) = 0;

		/// Starts a solve: no iterations, no error, no failure.
		void begin();
		/// Whether a solve that returned `solved` has a finite x; logs the outcome like `solve`.
		bool conclude(bool solved, const Eigen::VectorXf& x);

		int m_iterations = 0;
		double m_error = 0.0;
		std::string m_failure;

	private:
		bool m_verbose = false;
		bool m_reportFailures = true;
	};

	/// Base of the iterative solvers: iteration limit and tolerance. Every one of them solves the
	/// symmetric positive definite systems of the random walker by the conjugate gradient, with
	/// the strongest preconditioner the storage allows: a multigrid cycle on a grid stencil, an
	/// incomplete Cholesky factor on compressed columns.
	class IterativeSparseSolver : public SparseSolver
	{
	public:
		IterativeSparseSolver(int maxIterations, float tolerance)
			: m_maxIterations(maxIterations > 0 ? maxIterations : 1)
			, m_tolerance(tolerance > 0.f ? tolerance : 1e-8f)
		{
		}
		int maxIterations() const { return m_maxIterations; }
		float tolerance() const { return m_tolerance; }

		/// Solves A x = b like `solve`, with the same stopping rule and outcome, starting from x as
		/// given (a vector of another size starts from b). `observers` are told the set-up's share
		/// done, then the relative residual at the start and after every iteration.
		bool solveGrid(const GridStencilMatrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
					   const SolveObservers& observers = {});

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;
		/// Whether the compressed-column solve runs in double precision.
		virtual bool doublePrecision() const { return false; }
		/// Records the outcome of an iteration and describes a miss of the tolerance.
		bool finish(int iterations, double error, bool converged);

		int m_maxIterations;
		float m_tolerance;
	};
}
