#pragma once
// A circle of a radius in world millimetres around its centre (its one point), in the plane of
// two axes. The axes are kept as unit vectors, the second made orthogonal to the first, so the
// radius stays in millimetres whatever lengths they are given with.

#include "sdk/gl/GlPointBasedAnnotation.h"

#include <array>

namespace Quorvane
{
	class GlCircle : public GlPointBasedAnnotation
	{
	public:
		GlCircle() = default;
		GlCircle(const Eigen::Vector3d& center, double radius);

		Eigen::Vector3d center() const { return points().empty() ? Eigen::Vector3d::Zero() : points().front(); }
		void setCenter(const Eigen::Vector3d& center) { setPoints({center}); }
		int maxPoints() const override { return 1; }
		double radius() const { return m_radius; }
		void setRadius(double radius) { m_radius = std::max(0.0, radius); }
		const std::array<Eigen::Vector3d, 2>& axes() const { return m_axes; }
		/// Ignored when the axes are (nearly) parallel or zero.
		void setAxes(const Eigen::Vector3d& first, const Eigen::Vector3d& second);
		/// Points on the circle (object coordinates), `count` of them.
		std::vector<Eigen::Vector3d> outline(int count = 64) const;

		void draw(const GlView& view) override;
		Eigen::AlignedBox3d bounds() const override;
		std::string typeName() const override { return "GlCircle"; }

	private:
		double m_radius = 1.0;
		std::array<Eigen::Vector3d, 2> m_axes{Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY()};
	};
}
