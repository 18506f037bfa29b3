/*
 * Draws the segment between its two points and measures it in world space, drawing nothing and
 * giving length zero with fewer points.
 */
#include "sdk/gl/GlLine.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlLine::GlLine(const Eigen::Vector3d& from, const Eigen::Vector3d& to)
		: GlPointBasedAnnotation({from, to})
	{
	}

	double GlLine::length() const
	{
		if (numberOfPoints() < 2)
			return 0.0;
		return (toWorld(points()[1]) - toWorld(points()[0])).norm();
	}

	void GlLine::draw(const GlView& view)
	{
		if (numberOfPoints() == 2)
			drawPrimitive(view, pointsAsFloat(), GL_LINES);
	}
}
