/*
 * Samples an ellipse arc evenly in its parameter and feeds the same points to both drawing and
 * bounds, recomputing them on each call.
 */
#include "measurement/GlEllipseSection.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlEllipseSection::GlEllipseSection(const Geometry::Ellipse2D& ellipse, float lower, float upper)
		: m_ellipse(ellipse)
		, m_lower(lower)
		, m_upper(upper)
	{
	}

	std::vector<Eigen::Vector3f> GlEllipseSection::arcPoints() const
	{
		std::vector<Eigen::Vector3f> points;
		points.reserve(361);
		for (int i = 0; i <= 360; ++i)
		{
			// Both ends are included, hence 361 points: with limits 0 and 2, i = 180 gives t = 1
			// and i = 360 gives t = 2.
			const float t = m_lower + (float(i) / 360.0f) * (m_upper - m_lower);
			const Eigen::Vector2d p = m_ellipse.getPoint(double(t));
			points.emplace_back(float(p.x()), float(p.y()), 0.0f);
		}
		return points;
	}

	void GlEllipseSection::draw(const GlView& view)
	{
		if (visible())
			drawPrimitive(view, arcPoints(), GL_LINE_STRIP);
	}

	Eigen::AlignedBox3d GlEllipseSection::bounds() const
	{
		Eigen::AlignedBox3d box;
		for (const Eigen::Vector3f& p : arcPoints())
			box.extend(p.cast<double>());
		return box;
	}
}
