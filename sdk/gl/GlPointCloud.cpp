/*
 * Draws all control points in one call, as dots of one pixel size.
 */
#include "sdk/gl/GlPointCloud.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	void GlPointCloud::draw(const GlView& view)
	{
		drawPrimitive(view, pointsAsFloat(), GL_POINTS, m_pointSize);
	}
}
