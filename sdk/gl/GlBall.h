#pragma once
// A sphere around its centre (its one point), drawn as its three great circles across the
// coordinate planes.

#include "sdk/gl/GlPointBasedAnnotation.h"

namespace Quorvane
{
	class GlBall : public GlPointBasedAnnotation
	{
	public:
		GlBall() = default;
		GlBall(const Eigen::Vector3d& center, double radius)
			: GlPointBasedAnnotation({center})
			, m_radius(std::max(0.0, radius))
		{
		}

		Eigen::Vector3d center() const { return points().empty() ? Eigen::Vector3d::Zero() : points().front(); }
		void setCenter(const Eigen::Vector3d& center) { setPoints({center}); }
		int maxPoints() const override { return 1; }
		double radius() const { return m_radius; }
		void setRadius(double radius) { m_radius = std::max(0.0, radius); }

		void draw(const GlView& view) override;
		Eigen::AlignedBox3d bounds() const override;
		std::string typeName() const override { return "GlBall"; }

	private:
		double m_radius = 1.0;
	};
}
