#pragma once
// A curve through sample points (x ascending), evaluated by monotone piecewise-cubic Hermite
// interpolation: it passes through every sample, never overshoots between two samples (so a
// curve through non-negative counts stays non-negative), and is constant beyond the first and
// last sample.

#include <vector>

namespace Quorvane
{
	class Curve
	{
	public:
		/// Samples (xs[i], ys[i]); the shorter length counts. The xs must be strictly ascending.
		Curve(std::vector<double> xs, std::vector<double> ys);
		~Curve();

		/// The curve's value at each position; all 0 for a curve without samples.
		std::vector<double> evaluate(const std::vector<double>& positions) const;
		double evaluate(double position) const;

	private:
		std::vector<double> m_x;
		std::vector<double> m_y;
		/// Slopes at the samples.
		std::vector<double> m_slope;
	};
}
