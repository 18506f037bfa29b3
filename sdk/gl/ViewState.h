#pragma once
// The camera of a view: projection and view matrices and the viewport, with the mappings between
// world coordinates and window coordinates. Window coordinates are pixels as OpenGL counts them:
// x to the right and y upward from the bottom left corner of the render target, z the depth in
// [0, 1]; the viewport's origin is included.

#include <Eigen/Core>

#include <array>

namespace Quorvane::GL
{
	class ViewState
	{
	public:
		ViewState();

		const Eigen::Matrix4d& projectionMatrix() const { return m_projection; }
		const Eigen::Matrix4d& viewMatrix() const { return m_view; }
		/// Inverse of projection · view, from normalised device coordinates back to world.
		const Eigen::Matrix4d& inverseProjectionViewMatrix() const { return m_inverse; }
		void setProjectionMatrix(const Eigen::Matrix4d& projection);
		void setViewMatrix(const Eigen::Matrix4d& view);

		/// Viewport (x, y, width, height) in pixels.
		const Eigen::Vector4i& viewport() const { return m_viewport; }
		void setViewport(const Eigen::Vector4i& viewport) { m_viewport = viewport; }

		/// Window coordinates of a world point; with `flipY` y counts downward from the viewport's top.
		Eigen::Vector3d project(const Eigen::Vector3d& world, bool flipY = false) const;
		/// The world point at window coordinates (x, y, depth); `flipY` as for project.
		Eigen::Vector3d unproject(const Eigen::Vector3d& window, bool flipY = false) const;
		/// The world vectors that one window pixel to the right and one pixel up correspond to at
		/// the depth of `world` (screen-aligned axes of that point).
		std::array<Eigen::Vector3d, 2> unprojectPixelIncrement(const Eigen::Vector3d& world) const;
		/// Unit world direction in which the camera looks (into the screen).
		Eigen::Vector3d viewDirection() const;

	private:
		void updateInverse();

		Eigen::Matrix4d m_projection = Eigen::Matrix4d::Identity();
		Eigen::Matrix4d m_view = Eigen::Matrix4d::Identity();
		Eigen::Matrix4d m_inverse = Eigen::Matrix4d::Identity();
		Eigen::Vector4i m_viewport{0, 0, 1, 1};
	};
}
