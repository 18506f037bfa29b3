/*
 * Keeps a rectangle in space as a matrix plus a size and answers geometric questions about it. The
 * constructor goes through setMatrix and setSize, which set up what the other methods rely on:
 * in-plane axes and normal of unit length (for non-parallel input axes) and no negative size. With
 * unit axes, plain dot products give distances in world units.
 */
#include "sdk/gl/Slice.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Quorvane
{
	Slice::Slice(const Eigen::Matrix4d& matrix, double width, double height)
	{
		setMatrix(matrix);
		setSize(width, height);
	}

	void Slice::setMatrix(const Eigen::Matrix4d& matrix)
	{
		m_matrix = Eigen::Matrix4d::Identity();
		const Eigen::Vector3d x = matrix.block<3, 1>(0, 0).normalized();
		const Eigen::Vector3d y = matrix.block<3, 1>(0, 1).normalized();
		m_matrix.block<3, 1>(0, 0) = x;
		m_matrix.block<3, 1>(0, 1) = y;
		// The input's third column is ignored; the cross product is perpendicular to both axes
		// even when they are skewed.
		m_matrix.block<3, 1>(0, 2) = x.cross(y).normalized();
		m_matrix.block<3, 1>(0, 3) = matrix.block<3, 1>(0, 3);
	}

	void Slice::setSize(double width, double height)
	{
		m_width = std::max(0.0, width);
		m_height = std::max(0.0, height);
	}

	Eigen::Vector3d Slice::corner(int index) const
	{
		static constexpr double sx[4] = {-0.5, 0.5, 0.5, -0.5};
		static constexpr double sy[4] = {-0.5, -0.5, 0.5, 0.5};
		// The second modulo wraps negative indices: −1 gives (−1 + 4) % 4 = 3, and 5 gives 1.
		const int i = ((index % 4) + 4) % 4;
		return center() + sx[i] * m_width * xAxis() + sy[i] * m_height * yAxis();
	}

	int Slice::axisClosest() const
	{
		int axis = 0;
		normal().cwiseAbs().maxCoeff(&axis);
		return axis;
	}

	bool Slice::contains(const Eigen::Vector3d& world, double eps) const
	{
		// Only in-plane offsets are compared, so the caller has to know that the point lies on the
		// plane.
		const Eigen::Vector3d d = world - center();
		return std::abs(d.dot(xAxis())) <= 0.5 * m_width + eps && std::abs(d.dot(yAxis())) <= 0.5 * m_height + eps;
	}

	bool Slice::intersect(const Slice& other, Eigen::Vector3d& point, Eigen::Vector3d& direction, bool withinRectangles) const
	{
		const Eigen::Vector3d n1 = normal();
		const Eigen::Vector3d n2 = other.normal();
		const Eigen::Vector3d dir = n1.cross(n2);
		if (dir.norm() < 1e-9)
			return false;
		// Point on both planes nearest to this centre: centre + a·n1 + b·n2 with the two plane equations.
		const double d2 = n2.dot(other.center() - center());
		const double c = n1.dot(n2);
		// With c = n1·n2 the plane equations are a + b·c = 0 and a·c + b = d2. For c = 0.5 and d2
		// = 3, b = 4 and a = −2.
		const double b = d2 / (1.0 - c * c);
		const double a = -c * b;
		const Eigen::Vector3d p = center() + a * n1 + b * n2;
		// Set before the rectangle test because range() reads it; both outputs are therefore
		// written even when that test fails.
		direction = dir.normalized();
		point = p;
		if (!withinRectangles)
			return true;
		// The line must pass through both rectangles: some t keeps it inside each.
		auto range = [&](const Slice& s, double& lo, double& hi) {
			lo = -INFINITY;
			hi = INFINITY;
			const Eigen::Vector3d axes[2] = {s.xAxis(), s.yAxis()};
			const double half[2] = {0.5 * s.width(), 0.5 * s.height()};
			for (int k = 0; k < 2; ++k)
			{
				const double o = axes[k].dot(p - s.center());
				const double v = axes[k].dot(direction);
				if (std::abs(v) < 1e-12)
				{
					if (std::abs(o) > half[k])
						return false;
					continue;
				}
				// With half 5, o = 2 and v = 0.5 the line is inside from t = −14 to t = 6.
				double t0 = (-half[k] - o) / v, t1 = (half[k] - o) / v;
				if (t0 > t1)
					std::swap(t0, t1);
				lo = std::max(lo, t0);
				hi = std::min(hi, t1);
			}
			return lo <= hi;
		};
		double lo1, hi1, lo2, hi2;
		return range(*this, lo1, hi1) && range(other, lo2, hi2) && std::max(lo1, lo2) <= std::min(hi1, hi2);
	}

	bool Slice::intersect(const Eigen::Vector3d& point, const Eigen::Vector3d& direction, Eigen::Vector3d& result,
						  double& parameter, bool withinRectangle) const
	{
		const double denominator = normal().dot(direction);
		if (std::abs(denominator) < 1e-12)
			return false;
		const double t = normal().dot(center() - point) / denominator;
		const Eigen::Vector3d hit = point + t * direction;
		// The tolerance grows with the rectangle, as rounding errors do.
		if (withinRectangle && !contains(hit, 1e-9 * (1.0 + m_width + m_height)))
			return false;
		result = hit;
		parameter = t;
		return true;
	}
}
