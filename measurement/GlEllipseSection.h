#pragma once
// Draws the arc of an ellipse between two parametric angles as one line strip of 361 points.

#include "sdk/gl/GlAnnotation.h"
#include "sdk/lib/geometry/Ellipse2D.h"

#include <vector>

namespace Quorvane
{
	class GlEllipseSection : public GlAnnotation
	{
	public:
		GlEllipseSection(const Geometry::Ellipse2D& ellipse, float lower, float upper);

		/// The 361 points of the arc (z = 0), from the lower to the upper angle.
		std::vector<Eigen::Vector3f> arcPoints() const;

		void draw(const GlView& view) override;
		Eigen::AlignedBox3d bounds() const override;
		std::string typeName() const override { return "GlEllipseSection"; }

	private:
		Geometry::Ellipse2D m_ellipse;
		float m_lower;
		float m_upper;
	};
}
