#pragma once
// Tubularity of bright tubes on a darker background from the Hessian eigenvalues a, b, c
// (|a| ≤ |b| ≤ |c|): 0 when c > 0, otherwise
//     |b / c| · exp(−β² (a / b)²) · (1 − exp(−γ² (a² + b² + c²)))
// The first factor is 1 for a round cross-section and 0 for a plate, the second 1 along a line
// and small for a blob, the third suppresses weak (noise) curvature. Every factor lies in 0 … 1.

#include "specialised/HessianAnalysis.h"

namespace Quorvane
{
	class HessianTubularityMeasure : public HessianAnalysis
	{
	public:
		HessianTubularityMeasure(double alpha, double beta, double gamma)
			: m_alpha(alpha)
			, m_beta(beta)
			, m_gamma(gamma)
		{
		}

		double combineEigenvalues(double a, double b, double c) const override;

		/// Kept for callers that read it back; the measure does not use it.
		double alpha() const { return m_alpha; }
		double beta() const { return m_beta; }
		double gamma() const { return m_gamma; }

	private:
		double m_alpha;
		double m_beta;
		double m_gamma;
	};
}
