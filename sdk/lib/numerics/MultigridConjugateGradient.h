#pragma once
// Conjugate gradient on a grid-stencil matrix preconditioned by one multigrid cycle
// per iteration: the random walker's systems converge in tens of iterations where a diagonal
// preconditioner needs thousands. Vectors are single precision, sums double precision over fixed
// blocks; passes over large grids run on all threads, small ones on the calling thread, and the
// result is the same bits whatever the number of threads.

#include <Eigen/Core>

#include <functional>

namespace Quorvane
{
	class GridStencilMatrix;

	struct ConjugateGradientResult
	{
		int iterations = 0;
		/// Relative residual |b - A x| / |b| at the end (0 for b = 0).
		double error = 0.0;
		bool converged = false;
	};

	/// Told after the start and after every iteration the relative residual |b - A x| / |b|.
	using ResidualObserver = std::function<void(double relativeResidual)>;

	/// What a solve tells of its progress, in its order; either may be empty.
	struct SolveObservers
	{
		/// The share of the set-up done, in [0, 1]: the start's residual, then the preconditioner's
		/// levels as each pass of their build ends; 1 once the iterations may begin. The shares
		/// follow the matrix alone, never the team.
		std::function<void(double share)> setup;
		/// Told the relative residual at the start, once the set-up is done, and after every
		/// iteration.
		ResidualObserver residual;
	};

	/// Solves A x = b from the start held in `x` (A's size) until |b - A x| <= tolerance |b| or
	/// `maxIterations`. A must be symmetric positive definite.
	ConjugateGradientResult multigridConjugateGradient(const GridStencilMatrix& A, const float* b, float* x,
													   int maxIterations, float tolerance,
													   const SolveObservers& observers = {});
}
