#include "sdk/gl/GlArrow.h"

#include "sdk/gl/GlView.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <epoxy/gl.h>

namespace Quorvane
{
	void GlArrow::draw(const GlView& view)
	{
		if (numberOfPoints() < 2)
			return;
		const Eigen::Vector3d tail = points()[0];
		const Eigen::Vector3d tip = points()[1];
		const Eigen::Vector3d shaft = tip - tail;
		if (shaft.norm() < 1e-12)
			return;
		// The head lies in the plane of the shaft and the screen: sideways is across both the
		// shaft and the viewing direction (taken into object coordinates).
		const Eigen::Vector3d viewDir = matrix().topLeftCorner<3, 3>().inverse() * view.state().viewDirection();
		Eigen::Vector3d side = shaft.cross(viewDir);
		if (side.norm() < 1e-9 * shaft.norm())
			side = shaft.unitOrthogonal();
		side.normalize();
		const double head = m_headFraction * shaft.norm();
		const Eigen::Vector3d back = tip - head * shaft.normalized();
		const std::vector<Eigen::Vector3d> lines = {tail, tip, tip, back + 0.5 * head * side, tip, back - 0.5 * head * side};
		std::vector<Eigen::Vector3f> positions;
		for (const Eigen::Vector3d& p : lines)
			positions.push_back(p.cast<float>());
		drawPrimitive(view, positions, GL_LINES);
	}
}
