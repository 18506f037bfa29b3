#pragma once
// Base of everything drawn in a view: annotations, overlays, meshes. A view calls `draw` on the
// GUI thread with its GL context current and its framebuffer bound. The object's matrix maps its
// own coordinates into world coordinates (millimetres).

#include "sdk/core/Signal.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <string>

namespace Quorvane
{
	class GlView;

	class GlObject
	{
	public:
		GlObject();
		/// Emits `destroyed` first, so views holding the object drop it.
		virtual ~GlObject();
		GlObject(const GlObject&) = delete;
		GlObject& operator=(const GlObject&) = delete;

		virtual void draw(const GlView& view) = 0;
		/// World-space bounds; empty when the object has no extent.
		virtual Eigen::AlignedBox3d bounds() const { return {}; }
		virtual std::string typeName() const = 0;

		/// Object-to-world matrix.
		virtual void setMatrix(const Eigen::Matrix4d& matrix) { m_matrix = matrix; }
		virtual Eigen::Matrix4d matrix() const { return m_matrix; }

		virtual void setVisible(bool visible) { m_visible = visible; }
		virtual bool visible() const { return m_visible; }
		/// Objects that stay visible whatever the view's data filter is.
		void setAlwaysVisible(bool alwaysVisible) { m_alwaysVisible = alwaysVisible; }
		bool alwaysVisible() const { return m_alwaysVisible; }

		const std::string& name() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		Signal<const GlObject*> destroyed;

	protected:
		/// A world point of the object's own coordinates.
		Eigen::Vector3d toWorld(const Eigen::Vector3d& local) const
		{
			return (m_matrix * local.homogeneous()).head<3>();
		}

	private:
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		bool m_visible = true;
		bool m_alwaysVisible = false;
		std::string m_name;
	};

	/// A GL object that draws nothing and is always visible: the anchor of input-only view objects.
	class DummyGlObject : public GlObject
	{
	public:
		void draw(const GlView&) override {}
		std::string typeName() const override { return "DummyGlObject"; }
		bool visible() const override { return true; }
	};
}
