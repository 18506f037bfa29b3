#pragma once
// A triangle mesh (the platform `Mesh`) drawn in one colour: its surface in 3D views, and in
// slice views the lines where the surface cuts the slice plane.

#include "sdk/gl/GlAnnotation.h"
#include "sdk/lib/Mesh.h"

#include <memory>

namespace Quorvane
{
	class GlMesh : public GlAnnotation
	{
	public:
		explicit GlMesh(std::shared_ptr<Mesh> mesh = nullptr);

		const std::shared_ptr<Mesh>& mesh() const { return m_mesh; }
		void setMesh(std::shared_ptr<Mesh> mesh) { m_mesh = std::move(mesh); }

		/// Segments (pairs of object-space points) where the mesh's triangles cross the plane
		/// through `point` with `normal` (both in object coordinates).
		std::vector<Eigen::Vector3f> planeIntersection(const Eigen::Vector3d& point, const Eigen::Vector3d& normal) const;

		void draw(const GlView& view) override;
		Eigen::AlignedBox3d bounds() const override;
		std::string typeName() const override { return "GlMesh"; }

	private:
		std::shared_ptr<Mesh> m_mesh;
	};
}
