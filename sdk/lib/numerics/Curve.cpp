/*
 * Interpolates samples with piecewise cubics. The constructor does the slope work once, deriving a
 * slope per sample from the neighbouring secants; evaluation then finds the interval around a
 * position and blends its two values and slopes. Evaluation only reads the stored arrays.
 */
#include "sdk/lib/numerics/Curve.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	Curve::Curve(std::vector<double> xs, std::vector<double> ys)
		: m_x(std::move(xs))
		, m_y(std::move(ys))
	{
		const size_t n = std::min(m_x.size(), m_y.size());
		m_x.resize(n);
		m_y.resize(n);
		m_slope.assign(n, 0.0);
		if (n < 2)
			return;
		std::vector<double> secant(n - 1);
		// Equal neighbouring xs would divide by zero here.
		for (size_t i = 0; i + 1 < n; ++i)
			secant[i] = (m_y[i + 1] - m_y[i]) / (m_x[i + 1] - m_x[i]);
		m_slope[0] = secant[0];
		m_slope[n - 1] = secant[n - 2];
		// Fritsch–Carlson: a weighted harmonic mean of the neighbouring secants, 0 at extrema.
		for (size_t i = 1; i + 1 < n; ++i)
		{
			const double a = secant[i - 1], b = secant[i];
			// Skipping keeps the slope at its initial 0 and keeps zero secants out of the
			// divisions below.
			if (a * b <= 0.0)
				continue;
			const double ha = m_x[i] - m_x[i - 1], hb = m_x[i + 1] - m_x[i];
			const double wa = 2.0 * hb + ha, wb = hb + 2.0 * ha;
			// With unit spacing and secants 1 and 3, both weights are 3 and the slope is 6 / 4 =
			// 1.5, nearer the flatter secant than their mean 2.
			m_slope[i] = (wa + wb) / (wa / a + wb / b);
		}
		// End slopes that point against their secant would overshoot.
		for (size_t end : {size_t(0), n - 1})
		{
			const double s = secant[end == 0 ? 0 : n - 2];
			if (m_slope[end] * s <= 0.0)
				m_slope[end] = 0.0;
		}
	}

	Curve::~Curve() = default;

	double Curve::evaluate(double position) const
	{
		const size_t n = m_x.size();
		if (n == 0)
			return 0.0;
		if (n == 1 || position <= m_x.front())
			return m_y.front();
		if (position >= m_x.back())
			return m_y.back();
		// A position strictly between the end samples gives i from 0 to n - 2, so i + 1 exists.
		const size_t i = size_t(std::upper_bound(m_x.begin(), m_x.end(), position) - m_x.begin()) - 1;
		const double h = m_x[i + 1] - m_x[i];
		const double t = (position - m_x[i]) / h;
		const double t2 = t * t, t3 = t2 * t;
		// Slopes are per unit of x while t runs from 0 to 1, hence the factor h.
		return (2 * t3 - 3 * t2 + 1) * m_y[i] + (t3 - 2 * t2 + t) * h * m_slope[i] + (-2 * t3 + 3 * t2) * m_y[i + 1] +
			   (t3 - t2) * h * m_slope[i + 1];
	}

	std::vector<double> Curve::evaluate(const std::vector<double>& positions) const
	{
		std::vector<double> values(positions.size());
		for (size_t i = 0; i < positions.size(); ++i)
			values[i] = evaluate(positions[i]);
		return values;
	}
}
