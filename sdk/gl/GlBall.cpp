/*
 * Draws a sphere as three line circles and computes its world box, both afresh from the current
 * centre and radius, and both empty while no point is set.
 */
#include "sdk/gl/GlBall.h"

#include <epoxy/gl.h>

#include <cmath>
#include <numbers>

namespace Quorvane
{
	void GlBall::draw(const GlView& view)
	{
		if (points().empty())
			return;
		constexpr int count = 64;
		std::vector<Eigen::Vector3f> lines;
		for (int axis = 0; axis < 3; ++axis)
		{
			// The circle's plane is spanned by the other two axes, cyclically: axis 1 gives u = 2
			// and v = 0.
			const int u = (axis + 1) % 3, v = (axis + 2) % 3;
			for (int i = 0; i < count; ++i)
				for (int k : {i, i + 1})
				{
					const double t = 2.0 * std::numbers::pi * k / count;
					Eigen::Vector3d p = center();
					p[u] += m_radius * std::cos(t);
					p[v] += m_radius * std::sin(t);
					lines.push_back(p.cast<float>());
				}
		}
		drawPrimitive(view, lines, GL_LINES);
	}

	Eigen::AlignedBox3d GlBall::bounds() const
	{
		Eigen::AlignedBox3d box;
		if (points().empty())
			return box;
		// The corners of the object-space cube around the sphere, into world space.
		for (int i = 0; i < 8; ++i)
		{
			// The bits of i pick the signs, so i = 5 is (1, -1, 1).
			const Eigen::Vector3d corner((i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, (i & 4) ? 1.0 : -1.0);
			box.extend(toWorld(center() + m_radius * corner));
		}
		return box;
	}
}
