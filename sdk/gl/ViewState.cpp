/*
 * Maps points between world and window space by way of clip space and normalised device
 * coordinates. Setting either matrix refreshes the cached inverse on which unproject and
 * viewDirection rely. The viewport is not part of that inverse and is applied separately in each
 * mapping.
 */
#include "sdk/gl/ViewState.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace Quorvane::GL
{
	ViewState::ViewState() = default;

	void ViewState::setProjectionMatrix(const Eigen::Matrix4d& projection)
	{
		m_projection = projection;
		updateInverse();
	}

	void ViewState::setViewMatrix(const Eigen::Matrix4d& view)
	{
		m_view = view;
		updateInverse();
	}

	void ViewState::updateInverse()
	{
		m_inverse = (m_projection * m_view).inverse();
	}

	Eigen::Vector3d ViewState::project(const Eigen::Vector3d& world, bool flipY) const
	{
		const Eigen::Vector4d clip = m_projection * m_view * world.homogeneous();
		const Eigen::Vector3d ndc = clip.head<3>() / clip.w();
		const double x = m_viewport.x() + (ndc.x() + 1.0) * 0.5 * m_viewport.z();
		const double yUp = (ndc.y() + 1.0) * 0.5 * m_viewport.w();
		// With viewport (0, 0, 200, 100) and a device y of 0.5, yUp is 75 and the flipped y is 25.
		const double y = m_viewport.y() + (flipY ? m_viewport.w() - yUp : yUp);
		return {x, y, (ndc.z() + 1.0) * 0.5};
	}

	Eigen::Vector3d ViewState::unproject(const Eigen::Vector3d& window, bool flipY) const
	{
		double yRel = window.y() - m_viewport.y();
		if (flipY)
			yRel = m_viewport.w() - yRel;
		const Eigen::Vector4d ndc((window.x() - m_viewport.x()) / m_viewport.z() * 2.0 - 1.0,
								  yRel / m_viewport.w() * 2.0 - 1.0, window.z() * 2.0 - 1.0, 1.0);
		const Eigen::Vector4d world = m_inverse * ndc;
		// The inverse gives homogeneous coordinates, so the point is right only after dividing by
		// w.
		return world.head<3>() / world.w();
	}

	std::array<Eigen::Vector3d, 2> ViewState::unprojectPixelIncrement(const Eigen::Vector3d& world) const
	{
		const Eigen::Vector3d w = project(world);
		// Both steps below keep the window depth of w, so the differences are taken at the depth
		// of the point.
		const Eigen::Vector3d origin = unproject(w);
		return {unproject(w + Eigen::Vector3d::UnitX()) - origin, unproject(w + Eigen::Vector3d::UnitY()) - origin};
	}

	Eigen::Vector3d ViewState::viewDirection() const
	{
		// The centres of the near (z = -1) and far (z = 1) planes; each needs its own division by
		// w before they are subtracted.
		const Eigen::Vector4d nearPoint = m_inverse * Eigen::Vector4d(0, 0, -1, 1);
		const Eigen::Vector4d farPoint = m_inverse * Eigen::Vector4d(0, 0, 1, 1);
		return (farPoint.head<3>() / farPoint.w() - nearPoint.head<3>() / nearPoint.w()).normalized();
	}
}
