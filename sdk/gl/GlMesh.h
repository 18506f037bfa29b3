#pragma once
// A triangle mesh (the platform `Mesh`): its surface in 3D views, in the annotation's colour or,
// when shaded, lit by a headlight with a front and a back material; in slice views the lines where
// the surface cuts the slice plane, in the intersection colour and the line width.

#include "sdk/gl/GlAnnotation.h"
#include "sdk/lib/geometry/Mesh.h"

#include <memory>
#include <optional>

namespace Quorvane
{
	namespace GL
	{
		class Program;
		class VertexBuffer;
	}

	class GlMesh : public GlAnnotation
	{
	public:
		/// Phong material: colours of the ambient, diffuse and specular light, and the specular
		/// exponent.
		struct Material
		{
			Eigen::Vector3f ambient = Eigen::Vector3f::Constant(0.2f);
			Eigen::Vector3f diffuse = Eigen::Vector3f::Constant(0.8f);
			Eigen::Vector3f specular = Eigen::Vector3f::Zero();
			float shininess = 1.0f;
		};

		explicit GlMesh(std::shared_ptr<Mesh> mesh = nullptr);

		~GlMesh() override;

		const std::shared_ptr<Mesh>& mesh() const { return m_mesh; }
		void setMesh(std::shared_ptr<Mesh> mesh) { m_mesh = std::move(mesh); }

		/// Material of the faces seen from the side their normals point to.
		void setFrontMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
							  const Eigen::Vector3f& specular, float shininess);
		const Material& frontMaterial() const { return m_front; }
		/// Material of the faces seen from behind.
		void setBackMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
							 const Eigen::Vector3f& specular, float shininess);
		const Material& backMaterial() const { return m_back; }
		/// Colour of the section lines in slice views; the annotation's colour until set.
		void setIntersectionColor(const Eigen::Vector4d& color) { m_intersectionColor = color; }
		Eigen::Vector4d intersectionColor() const { return m_intersectionColor.value_or(color()); }
		/// Lit with the materials (true) or flat in the annotation's colour (false, the default).
		void setShaded(bool shaded) { m_shaded = shaded; }
		bool shaded() const { return m_shaded; }

		/// Segments (pairs of object-space points) where the mesh's triangles cross the plane
		/// through `point` with `normal` (both in object coordinates).
		std::vector<Eigen::Vector3f> planeIntersection(const Eigen::Vector3d& point, const Eigen::Vector3d& normal) const;

		void draw(const GlView& view) override;
		Eigen::AlignedBox3d bounds() const override;
		std::string typeName() const override { return "GlMesh"; }

	private:
		void drawShaded(const GlView& view);

		std::shared_ptr<Mesh> m_mesh;
		Material m_front;
		Material m_back;
		std::optional<Eigen::Vector4d> m_intersectionColor;
		bool m_shaded = false;
		std::unique_ptr<GL::Program> m_program;
		std::unique_ptr<GL::VertexBuffer> m_surface;
	};
}
