#include "sdk/lib/numerics/SparseSolver.h"

#include "sdk/core/Log.h"

namespace Quorvane
{
	bool SparseSolver::solve(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x, const Eigen::VectorXf& start)
	{
		m_iterations = 0;
		m_error = 0.0;
		if (A.rows() != A.cols() || b.size() != A.rows())
		{
			QV_LOG(Log::Error, "SparseSolver", name() + ": system of mismatched size");
			x = start.size() == b.size() ? start : b;
			return false;
		}
		if (A.rows() == 0)
		{
			x.resize(0);
			return true;
		}
		const Eigen::VectorXf& guess = start.size() == b.size() ? start : b;
		return conclude(solveSystem(A, b, x, guess), x);
	}

	bool SparseSolver::conclude(bool solved, const Eigen::VectorXf& x) const
	{
		const bool ok = solved && x.allFinite();
		if (!ok)
			QV_LOG(Log::Warning, "SparseSolver", name() + ": no solution found");
		if (m_verbose)
			QV_LOG(Log::Results, "SparseSolver",
				   name() + ": " + std::to_string(m_iterations) + " iterations, error " + std::to_string(m_error));
		return ok;
	}
}
