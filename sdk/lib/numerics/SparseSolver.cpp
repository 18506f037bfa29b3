/*
 * Frames each solve: state is reset, sizes are checked, the virtual solveSystem does the work, and
 * conclude turns its outcome into the return value, failure text and log lines. Iterative solvers
 * pass through finish before conclude, which relies on the reason finish leaves in m_failure.
 */
#include "sdk/lib/numerics/SparseSolver.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"

#include <fmt/format.h>

namespace Quorvane
{
	bool SparseSolver::solve(const Matrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x, const Eigen::VectorXf& start)
	{
		begin();
		if (A.rows() != A.cols() || b.size() != A.rows())
		{
			m_failure = "system of mismatched size";
			QV_LOG(Log::Error, "SparseSolver", name() + ": " + m_failure);
			// This exit bypasses conclude, so the error is logged even with failure reports off.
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

	void SparseSolver::begin()
	{
		m_iterations = 0;
		m_error = 0.0;
		m_failure.clear();
	}

	bool SparseSolver::conclude(bool solved, const Eigen::VectorXf& x)
	{
		// A solver may report success with NaN or infinity in x; that counts as failure too.
		const bool ok = solved && x.allFinite();
		if (!ok)
		{
			// A more specific reason from solveSystem or finish is kept.
			if (m_failure.empty())
				m_failure = "no solution found";
			if (m_reportFailures)
				QV_LOG(Log::Warning, "SparseSolver", name() + ": " + m_failure);
		}
		else
			m_failure.clear();
		if (m_verbose)
			QV_LOG(Log::Results, "SparseSolver",
				   name() + ": " + std::to_string(m_iterations) + " iterations, error " + String::number(double(m_error)));
		return ok;
	}

	bool IterativeSparseSolver::finish(int iterations, double error, bool converged)
	{
		m_iterations = iterations;
		m_error = error;
		if (!converged)
		{
			m_failure = "stopped after " + std::to_string(iterations) + " iterations at relative residual " +
						String::number(error) + ", above the tolerance " + fmt::format("{}", m_tolerance);
		}
		return converged;
	}
}
