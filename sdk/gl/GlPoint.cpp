/*
 * Draws the control point through the shared primitive path at its pixel size.
 */
#include "sdk/gl/GlPoint.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	void GlPoint::draw(const GlView& view)
	{
		drawPrimitive(view, pointsAsFloat(), GL_POINTS, m_pointSize);
	}
}
