#include "sdk/lib/geometry/Ellipse2D.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::Geometry
{
	namespace
	{
		// The root of F(t) = (e0 y0 / (t + e0²))² + (e1 y1 / (t + e1²))² − 1 on t ≥ −e1² by bisection
		// (F is strictly decreasing there), for y0, y1 > 0 and e0 ≥ e1 > 0.
		double rootOfDistanceFunction(double r0, double z0, double z1)
		{
			const double n0 = r0 * z0;
			double s0 = z1 - 1.0;
			double s1 = std::hypot(n0, z1) - 1.0;
			if (s1 < 0.0)
				s1 = 0.0;
			double s = 0.0;
			for (int i = 0; i < 200; ++i)
			{
				s = 0.5 * (s0 + s1);
				if (s == s0 || s == s1)
					break;
				const double ratio0 = n0 / (s + r0);
				const double ratio1 = z1 / (s + 1.0);
				const double g = ratio0 * ratio0 + ratio1 * ratio1 - 1.0;
				if (g > 0.0)
					s0 = s;
				else if (g < 0.0)
					s1 = s;
				else
					break;
			}
			return s;
		}

		// Nearest point of the axis-aligned ellipse x²/e0² + y²/e1² = 1 (e0 ≥ e1 > 0) to (y0, y1)
		// with y0, y1 ≥ 0.
		Eigen::Vector2d closestInFirstQuadrant(double e0, double e1, double y0, double y1)
		{
			if (y1 > 0.0)
			{
				if (y0 > 0.0)
				{
					const double z0 = y0 / e0;
					const double z1 = y1 / e1;
					const double g = z0 * z0 + z1 * z1 - 1.0;
					if (g == 0.0)
						return {y0, y1};
					const double r0 = (e0 / e1) * (e0 / e1);
					const double sbar = rootOfDistanceFunction(r0, z0, z1);
					return {r0 * y0 / (sbar + r0), y1 / (sbar + 1.0)};
				}
				return {0.0, e1};
			}
			const double numer0 = e0 * y0;
			const double denom0 = e0 * e0 - e1 * e1;
			if (numer0 < denom0)
			{
				const double xde0 = numer0 / denom0;
				return {e0 * xde0, e1 * std::sqrt(std::max(0.0, 1.0 - xde0 * xde0))};
			}
			return {e0, 0.0};
		}
	}

	Ellipse2D::Ellipse2D(const Eigen::Vector2d& centre, const Eigen::Vector2d& majorSemiAxis, double minorSemiAxis)
		: m_center(centre)
		, m_major(majorSemiAxis)
		, m_minor(minorSemiAxis)
	{
	}

	Eigen::Vector2d Ellipse2D::minorSemiAxisVector() const
	{
		const double a = m_major.norm();
		if (a <= 0.0)
			return Eigen::Vector2d(0.0, m_minor);
		return Eigen::Vector2d(-m_major.y(), m_major.x()) * (m_minor / a);
	}

	Eigen::Vector2d Ellipse2D::getPoint(double t) const
	{
		return m_center + std::cos(t) * m_major + std::sin(t) * minorSemiAxisVector();
	}

	Eigen::Vector2d Ellipse2D::closestPointOnBoundary(const Eigen::Vector2d& p) const
	{
		const double a = m_major.norm();
		const double b = std::abs(m_minor);
		if (a <= 0.0 || b <= 0.0)
			return m_center;
		const Eigen::Vector2d u = m_major / a;
		const Eigen::Vector2d v(-u.y(), u.x());
		const Eigen::Vector2d d = p - m_center;
		double x = d.dot(u);
		double y = d.dot(v);
		// Work with the larger semi-axis first; the boundary is symmetric in both axes.
		const bool swapped = b > a;
		double e0 = swapped ? b : a;
		double e1 = swapped ? a : b;
		if (swapped)
			std::swap(x, y);
		Eigen::Vector2d q = closestInFirstQuadrant(e0, e1, std::abs(x), std::abs(y));
		q.x() = std::copysign(q.x(), x);
		q.y() = std::copysign(q.y(), y);
		if (swapped)
			std::swap(q.x(), q.y());
		return m_center + q.x() * u + q.y() * v;
	}
}
