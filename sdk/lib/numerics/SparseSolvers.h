#pragma once
// The concrete sparse solvers of the eight solver ids. Direct: a supernodal sparse Cholesky
// factorisation in double precision with 64-bit indices, which estimates the memory and the work
// of the factor from its symbolic analysis and refuses, before factorising, a system that would
// not fit or would take far longer than an iterative solve. Iterative: the
// preconditioned conjugate gradient of `IterativeSparseSolver` under each id's name; the ids
// differ only in the precision of the compressed-column solve. There is no GPU back-end, so the
// GPU variant runs the CPU solver.

#include "sdk/lib/numerics/SparseSolver.h"

#include <cstdint>

namespace Quorvane
{
	/// Sparse Cholesky factorisation A = L Lᵀ in double precision.
	class DirectSparseSolver : public SparseSolver
	{
	public:
		/// Memory the factorisation may take in bytes; 0 (the default) means what the system has
		/// available at the time of the solve.
		void setMemoryBudget(uint64_t bytes) { m_budget = bytes; }
		/// Floating-point operations the factorisation may take, as its symbolic analysis counts
		/// them; 0 means no limit.
		void setWorkBudget(double operations) { m_workBudget = operations; }

		/// The default work budget. The factorisation runs at 1 to 2 GFlop/s here (8 cores), so
		/// 1e10 operations take 5 to 10 s, where the multigrid-preconditioned iteration solves
		/// the same system in well under a second. It admits every slice up to about 700 x 700
		/// (2.4e9 operations at 512 x 512, 1.1e8 at 181 x 217) and volumes up to about 35^3
		/// unknowns (3.7e9 at 32^3); 40^3 needs 1.6e10, 64^3 3.2e11 (minutes), 128^3 2.4e13 (hours).
		static constexpr double kDefaultWorkBudget = 1e10;

		/// Bytes the factorisation of the last solve was estimated to need (0 before a solve).
		uint64_t estimatedBytes() const { return m_estimate; }

	protected:
		bool solveSystem(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
						 const Eigen::VectorXf& start) override;

	private:
		uint64_t m_budget = 0;
		double m_workBudget = kDefaultWorkBudget;
		uint64_t m_estimate = 0;
	};

	/// Id 0; solves in double precision like id 1 and returns single precision.
	class LLTFloatSolver : public DirectSparseSolver
	{
	public:
		std::string name() const override { return "LLTFloatSolver"; }
	};

	/// Id 1.
	class LLTEigenSolver : public DirectSparseSolver
	{
	public:
		std::string name() const override { return "LLTEigenSolver"; }
	};

	/// Id 2.
	class CGSolver : public IterativeSparseSolver
	{
	public:
		using IterativeSparseSolver::IterativeSparseSolver;
		std::string name() const override { return "CGSolver"; }
	};

	/// Id 3.
	class BiCGStabSolver : public IterativeSparseSolver
	{
	public:
		using IterativeSparseSolver::IterativeSparseSolver;
		std::string name() const override { return "BiCGStabSolver"; }
	};

	/// Ids 4 (`doublePrecision`) and 5.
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
		bool doublePrecision() const override { return m_double; }

	private:
		bool m_double;
	};

	/// Id 6.
	class BiCGStabViennaCPUSolver : public IterativeSparseSolver
	{
	public:
		using IterativeSparseSolver::IterativeSparseSolver;
		std::string name() const override { return "BiCGStabViennaCPUSolver"; }
	};

	/// Id 7: without a GPU back-end this runs the CPU solver.
	class BiCGStabViennaGPUSolver : public BiCGStabViennaCPUSolver
	{
	public:
		using BiCGStabViennaCPUSolver::BiCGStabViennaCPUSolver;
		std::string name() const override { return "BiCGStabViennaGPUSolver"; }
	};
}
