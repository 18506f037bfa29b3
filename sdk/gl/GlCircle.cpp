/*
 * Keeps a circle's plane as two orthonormal axes and samples its outline from them, both for
 * drawing and for the world box.
 */
#include "sdk/gl/GlCircle.h"

#include <epoxy/gl.h>

#include <cmath>
#include <numbers>

namespace Quorvane
{
	GlCircle::GlCircle(const Eigen::Vector3d& center, double radius)
		: GlPointBasedAnnotation({center})
		, m_radius(std::max(0.0, radius))
	{
	}

	void GlCircle::setAxes(const Eigen::Vector3d& first, const Eigen::Vector3d& second)
	{
		if (first.norm() < 1e-12)
			return;
		const Eigen::Vector3d a = first.normalized();
		// Removes the part of second that lies along a: (2,0,0) and (3,4,0) leave b = (0,4,0),
		// stored as (0,1,0).
		const Eigen::Vector3d b = second - second.dot(a) * a;
		// The tolerance grows with the length of second, and a rejected pair leaves the previous
		// axes in place.
		if (b.norm() < 1e-9 * std::max(1.0, second.norm()))
			return;
		m_axes = {a, b.normalized()};
	}

	std::vector<Eigen::Vector3d> GlCircle::outline(int count) const
	{
		std::vector<Eigen::Vector3d> result;
		const Eigen::Vector3d c = center();
		for (int i = 0; i < count; ++i)
		{
			// i stops short of count, so the first point is not repeated; GL_LINE_LOOP closes the
			// gap when drawing.
			const double t = 2.0 * std::numbers::pi * i / count;
			result.push_back(c + m_radius * (std::cos(t) * m_axes[0] + std::sin(t) * m_axes[1]));
		}
		return result;
	}

	void GlCircle::draw(const GlView& view)
	{
		if (points().empty())
			return;
		std::vector<Eigen::Vector3f> positions;
		for (const Eigen::Vector3d& p : outline())
			positions.push_back(p.cast<float>());
		drawPrimitive(view, positions, GL_LINE_LOOP);
	}

	Eigen::AlignedBox3d GlCircle::bounds() const
	{
		Eigen::AlignedBox3d box;
		if (!points().empty())
			for (const Eigen::Vector3d& p : outline(16))
				box.extend(toWorld(p));
		return box;
	}
}
