/*
 * Measures and draws a chain of control points.
 */
#include "sdk/gl/GlPolyLine.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlPolyLine::GlPolyLine(std::vector<Eigen::Vector3d> points, bool closed)
		: GlPointBasedAnnotation(std::move(points))
		, m_closed(closed)
	{
	}

	double GlPolyLine::length() const
	{
		const int n = numberOfPoints();
		double sum = 0.0;
		// Points go to world space before subtraction, so scaling in the object's matrix counts.
		for (int i = 1; i < n; ++i)
			sum += (toWorld(points()[size_t(i)]) - toWorld(points()[size_t(i - 1)])).norm();
		// With two points the closing segment would count the only segment twice. A closed
		// triangle with sides 3, 4 and 5 gives 12.
		if (m_closed && n > 2)
			sum += (toWorld(points().front()) - toWorld(points().back())).norm();
		return sum;
	}

	void GlPolyLine::draw(const GlView& view)
	{
		if (numberOfPoints() >= 2)
			drawPrimitive(view, pointsAsFloat(), m_closed ? GL_LINE_LOOP : GL_LINE_STRIP);
	}
}
