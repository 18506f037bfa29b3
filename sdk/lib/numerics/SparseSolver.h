#pragma once
// Sparse linear solvers for symmetric positive (semi-)definite systems in single precision, as
// the graph-based segmentation assembles them. Each solver is constructed with its settings and
// solves A x = b from a start vector; iterative ones stop at a relative residual |Ax - b| / |b|
// below the tolerance or at the iteration limit.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <string>

namespace Quorvane
{
	class SparseSolver
	{
	public:
		using Matrix = Eigen::SparseMatrix<float>;

		virtual ~SparseSolver() = default;

		/// Solves A x = b; `start` is the initial guess of iterative solvers (ignored by direct ones).
		/// An empty system gives an empty x. Returns false when the solver failed (a factorisation
		/// that broke down, a size mismatch, or no convergence within the iteration limit); x then
		/// holds the best solution found, or the start vector.
		bool solve(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x, const Eigen::VectorXf& start);

		void setVerbose(bool verbose) { m_verbose = verbose; }
		bool verbose() const { return m_verbose; }

		/// Iterations of the last solve (0 for direct solvers) and its relative residual estimate.
		int iterations() const { return m_iterations; }
		double error() const { return m_error; }

		virtual std::string name() const = 0;

	protected:
		/// Called with a square, non-empty system whose vectors have matching sizes.
		virtual bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
								 const Eigen::VectorXf& start) = 0;

		/// Whether a solve that returned `solved` has a finite x; logs the outcome like `solve`.
		bool conclude(bool solved, const Eigen::VectorXf& x) const;

		int m_iterations = 0;
		double m_error = 0.0;

	private:
		bool m_verbose = false;
	};

	/// Base of the Krylov solvers: iteration limit and tolerance.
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

	protected:
		int m_maxIterations;
		float m_tolerance;
	};
}
