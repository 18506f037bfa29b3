#pragma once
// The concrete sparse solvers. Direct: LDLT in single precision and LLT in double precision.
// Iterative (Eigen): conjugate gradient with an incomplete-Cholesky preconditioner, BiCGSTAB
// with a diagonal preconditioner in single or double precision. The "Vienna" pair stands for an
// OpenMP-parallel Krylov solver on the CPU: a Jacobi-preconditioned conjugate gradient whose
// products and vector updates all run in parallel (small systems on one thread), on compressed
// columns or on a grid stencil; there is no GPU back-end, so the GPU variant runs the same CPU
// solver.

#include "sdk/lib/numerics/SparseSolver.h"

namespace Quorvane
{
	class GridStencilMatrix;
	struct ConjugateGradientResult;
}

namespace Quorvane
{
	/// Sparse LDLT factorisation in single precision.
	class LLTFloatSolver : public SparseSolver
	{
	public:
		std::string name() const override { return "LLTFloatSolver"; }

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;
	};

	/// Sparse LLT (Cholesky) factorisation in double precision.
	class LLTEigenSolver : public SparseSolver
	{
	public:
		std::string name() const override { return "LLTEigenSolver"; }

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;
	};

	/// Conjugate gradient with an incomplete-Cholesky preconditioner.
	class CGSolver : public IterativeSparseSolver
	{
	public:
		using IterativeSparseSolver::IterativeSparseSolver;
		std::string name() const override { return "CGSolver"; }

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;
	};

	/// BiCGSTAB with a diagonal preconditioner in single precision.
	class BiCGStabSolver : public IterativeSparseSolver
	{
	public:
		using IterativeSparseSolver::IterativeSparseSolver;
		std::string name() const override { return "BiCGStabSolver"; }

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;
	};

	/// BiCGSTAB with a diagonal preconditioner, in double precision when `doublePrecision` is set.
	class BiCGStabEigenSolver : public IterativeSparseSolver
	{
	public:
		BiCGStabEigenSolver(bool doublePrecision, int maxIterations, float tolerance)
			: IterativeSparseSolver(maxIterations, tolerance)
			, m_double(doublePrecision)
		{
		}
		std::string name() const override { return m_double ? "BiCGStabEigenSolver" : "BiCGStabEigenSolver (float)"; }

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;

	private:
		bool m_double;
	};

	/// OpenMP-parallel Jacobi-preconditioned conjugate gradient on the CPU, for symmetric systems.
	/// Besides compressed columns it takes a grid stencil, whose products read far less memory.
	class BiCGStabViennaCPUSolver : public IterativeSparseSolver
	{
	public:
		using IterativeSparseSolver::IterativeSparseSolver;
		std::string name() const override { return "BiCGStabViennaCPUSolver"; }

		/// Solves A x = b like `solve`, with the same stopping rule and outcome, starting from x as
		/// given (a vector of another size starts from b).
		bool solveGrid(const GridStencilMatrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x);

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;

	private:
		bool finish(const ConjugateGradientResult& result);
	};

	/// Without a GPU back-end this runs the parallel CPU solver.
	class BiCGStabViennaGPUSolver : public BiCGStabViennaCPUSolver
	{
	public:
		using BiCGStabViennaCPUSolver::BiCGStabViennaCPUSolver;
		std::string name() const override { return "BiCGStabViennaGPUSolver"; }
	};
}
