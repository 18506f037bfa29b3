#pragma once
// Jacobi-preconditioned conjugate gradient over a symmetric positive definite matrix given row by
// row, so every storage of the matrix (compressed columns, a grid stencil) shares one iteration.
// Each pass runs over all rows in parallel when asked; sums are accumulated in double precision.

#include "sdk/core/HugePages.h"

#include <Eigen/Core>

#include <cmath>

namespace Quorvane
{
	struct ConjugateGradientResult
	{
		int iterations = 0;
		/// Relative residual |b - A x| / |b| at the end (0 for b = 0).
		double error = 0.0;
		bool converged = false;
	};

	/// Solves A x = b from the start held in `x` until |b - A x| <= tolerance |b| or `maxIterations`.
	/// `rowProduct(v, i)` returns row i of A times v and may read v[i - halo] to v[i + halo]: the
	/// vectors it gets are padded with zeros beyond [0, n). `diagonal(i)` returns A(i, i); a zero
	/// diagonal is preconditioned by 1. With `Simd` the row products of a pass are vectorised
	/// across rows, for products without a loop of their own.
	template <bool Simd = false, typename RowProduct, typename Diagonal>
	ConjugateGradientResult jacobiConjugateGradient(Eigen::Index n, Eigen::Index halo, const RowProduct& rowProduct,
													const Diagonal& diagonal, const float* b, float* x,
													int maxIterations, float tolerance, bool parallel)
	{
		ConjugateGradientResult result;
		Eigen::VectorXf padded(n + 2 * halo), r(n), q(n), inverseDiagonal(n);
		for (Eigen::VectorXf* v : {&padded, &r, &q, &inverseDiagonal})
			adviseHugePages(v->data(), sizeof(float) * size_t(v->size()));
#pragma omp parallel for schedule(static) if (parallel)
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const float d = diagonal(i);
			inverseDiagonal[i] = d != 0.f ? 1.f / d : 1.f;
		}
		padded.head(halo).setZero();
		padded.tail(halo).setZero();
		float* const p = padded.data() + halo;

		// The start's product reads its neighbours, so it goes through the padded vector first.
		double bb = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : bb) if (parallel)
		for (Eigen::Index i = 0; i < n; ++i)
		{
			p[i] = x[i];
			bb += double(b[i]) * double(b[i]);
		}
		if (bb == 0.0)
		{
			Eigen::Map<Eigen::VectorXf>(x, n).setZero();
			result.converged = true;
			return result;
		}
#pragma omp parallel for schedule(static) if (parallel)
		for (Eigen::Index i = 0; i < n; ++i)
			r[i] = b[i] - rowProduct(p, i);
		double rr = 0.0, rz = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : rr, rz) if (parallel)
		for (Eigen::Index i = 0; i < n; ++i)
		{
			p[i] = inverseDiagonal[i] * r[i];
			rr += double(r[i]) * double(r[i]);
			rz += double(r[i]) * double(p[i]);
		}
		const double threshold = double(tolerance) * double(tolerance) * bb;

		// Three passes per iteration: the product with its dot product, the updates of x and r
		// with both residual norms, and the new direction (skipped once converged).
		int iteration = 0;
		while (rr > threshold && iteration < maxIterations)
		{
			double pq = 0.0;
#pragma omp parallel for simd schedule(static) reduction(+ : pq) if (parallel : parallel) if (simd : Simd)
			for (Eigen::Index i = 0; i < n; ++i)
			{
				const float product = rowProduct(p, i);
				q[i] = product;
				pq += double(p[i]) * double(product);
			}
			if (!(pq > 0.0))
				break;
			const float alpha = float(rz / pq);
			double rzNext = 0.0;
			rr = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : rr, rzNext) if (parallel)
			for (Eigen::Index i = 0; i < n; ++i)
			{
				x[i] += alpha * p[i];
				r[i] -= alpha * q[i];
				rr += double(r[i]) * double(r[i]);
				rzNext += double(r[i]) * double(inverseDiagonal[i] * r[i]);
			}
			++iteration;
			if (rr <= threshold)
				break;
			const float beta = float(rzNext / rz);
			rz = rzNext;
#pragma omp parallel for schedule(static) if (parallel)
			for (Eigen::Index i = 0; i < n; ++i)
				p[i] = inverseDiagonal[i] * r[i] + beta * p[i];
		}
		result.iterations = iteration;
		result.error = std::sqrt(rr / bb);
		result.converged = rr <= threshold;
		return result;
	}
}
