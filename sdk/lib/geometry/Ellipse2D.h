#pragma once
// An ellipse in the plane: centre, major semi-axis vector and minor semi-axis length. The minor
// semi-axis points along the major one turned by +90 degrees, so the point at parametric angle t
// is centre + cos t · major + sin t · minor · rot90(major) / |major|.

#include <Eigen/Core>

namespace Quorvane::Geometry
{
	class Ellipse2D
	{
	public:
		Ellipse2D(const Eigen::Vector2d& centre, const Eigen::Vector2d& majorSemiAxis, double minorSemiAxis);

		const Eigen::Vector2d& center() const { return m_center; }
		const Eigen::Vector2d& majorSemiAxis() const { return m_major; }
		/// The minor semi-axis as a vector (major turned by +90 degrees, scaled to the minor length).
		Eigen::Vector2d minorSemiAxisVector() const;
		double majorLength() const { return m_major.norm(); }
		double minorLength() const { return m_minor; }

		/// The boundary point at parametric angle t (radians).
		Eigen::Vector2d getPoint(double t) const;
		/// The boundary point nearest to `p` (for a point on the major axis between the foci, one of
		/// the two nearest points).
		Eigen::Vector2d closestPointOnBoundary(const Eigen::Vector2d& p) const;

	private:
		Eigen::Vector2d m_center;
		Eigen::Vector2d m_major;
		double m_minor;
	};
}
