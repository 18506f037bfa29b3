/*
 * Scores one voxel's magnitude-ordered Hessian eigenvalues as a bright tube.
 */
#include "specialised/HessianTubularityMeasure.h"

#include <cmath>

namespace Quorvane
{
	double HessianTubularityMeasure::combineEigenvalues(double a, double b, double c) const
	{
		if (c > 0.0)
			return 0.0;
		// If b is 0, so is a, and q becomes NaN, which HessianAnalysis::compute stores as 0.
		const double q = std::abs(a) / std::sqrt(std::abs(b * b));
		return std::abs(b / c) * std::exp(-m_beta * m_beta * q * q) *
			   (1.0 - std::exp(-m_gamma * m_gamma * (a * a + b * b + c * c)));
	}
}
