#include "sdk/lib/numerics/MultigridConjugateGradient.h"

#include "sdk/core/FixedBlockReduction.h"
#include "sdk/core/HugePages.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/numerics/GridMultigrid.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"

#include <cmath>
#include <optional>

namespace Quorvane
{
	namespace
	{
		/// The start's residual as a share of the set-up: one pass over the rows against the
		/// levels' build.
		constexpr double kConjugateGradientStartShare = 0.05;
	}

	ConjugateGradientResult multigridConjugateGradient(const GridStencilMatrix& A, const float* b, float* x,
													   int maxIterations, float tolerance, const SolveObservers& observers)
	{
		ConjugateGradientResult result;
		const Eigen::Index n = A.size(), halo = A.halo();
		const bool parallel = n >= kParallelElements;
		const double bb = fixedBlockSum(n, [&](Eigen::Index i) { return double(b[i]) * double(b[i]); });
		if (bb == 0.0)
		{
			Eigen::Map<Eigen::VectorXf>(x, n).setZero();
			result.converged = true;
			return result;
		}

		// The direction is padded: the stencil's product reads up to `halo` beyond its ends.
		Eigen::VectorXf padded(n + 2 * halo), r(n), z(n), q(n);
		for (Eigen::VectorXf* v : {&padded, &r, &z, &q})
			adviseHugePages(v->data(), sizeof(float) * size_t(v->size()));
		padded.setZero();
		float* const p = padded.data() + halo;

		// r = b - A x, the product read from the padded copy of the start.
#pragma omp parallel for schedule(static) if (parallel)
		for (Eigen::Index i = 0; i < n; ++i)
			p[i] = x[i];
		double rr = fixedBlockSum(n,
								  [&](Eigen::Index i)
								  {
									  r[i] = b[i] - A.rowProduct(p, i);
									  return double(r[i]) * double(r[i]);
								  });
		const double threshold = double(tolerance) * double(tolerance) * bb;
		const bool iterate = rr > threshold && maxIterations > 0;
		// The start's residual is a pass over the rows; the levels take the rest of the set-up.
		std::optional<GridMultigrid> preconditioner;
		if (iterate)
		{
			if (observers.setup)
				observers.setup(kConjugateGradientStartShare);
			GridMultigrid::BuildObserver levelsBuilt;
			if (observers.setup)
				levelsBuilt = [&](double share)
				{ observers.setup(kConjugateGradientStartShare + share * (1.0 - kConjugateGradientStartShare)); };
			preconditioner.emplace(A, levelsBuilt);
		}
		if (observers.setup)
			observers.setup(1.0);
		if (observers.residual)
			observers.residual(std::sqrt(rr / bb));
		int iteration = 0;
		if (iterate)
		{
			double rz = 0.0;
			for (;;)
			{
				// z = the cycle applied to r; the first direction is z, every later one z plus
				// beta times the last. The one sum of r z serves both.
				preconditioner->apply(r.data(), z.data());
				const double rzNext = fixedBlockSum(n, [&](Eigen::Index i) { return double(r[i]) * double(z[i]); });
				const float beta = iteration == 0 ? 0.f : float(rzNext / rz);
				rz = rzNext;
#pragma omp parallel for schedule(static) if (parallel)
				for (Eigen::Index i = 0; i < n; ++i)
					p[i] = iteration == 0 ? z[i] : z[i] + beta * p[i];
				const double pq = fixedBlockSum(n,
												[&](Eigen::Index i)
												{
													q[i] = A.rowProduct(p, i);
													return double(p[i]) * double(q[i]);
												});
				if (!(pq > 0.0))
					break;
				const float alpha = float(rz / pq);
				rr = fixedBlockSum(n,
								   [&](Eigen::Index i)
								   {
									   x[i] += alpha * p[i];
									   r[i] -= alpha * q[i];
									   return double(r[i]) * double(r[i]);
								   });
				++iteration;
				if (observers.residual)
					observers.residual(std::sqrt(rr / bb));
				if (rr <= threshold || iteration >= maxIterations)
					break;
			}
		}
		result.iterations = iteration;
		result.error = std::sqrt(rr / bb);
		result.converged = rr <= threshold;
		return result;
	}
}
