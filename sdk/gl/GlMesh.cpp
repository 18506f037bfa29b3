/*
 * Draws a triangle mesh in one of three ways, chosen in draw. A slice view gets the lines where
 * the surface cuts its plane, computed on the CPU by planeIntersection. Other views get plain
 * triangles in one colour, or go through drawShaded, which has its own program and vertex buffer.
 * Geometry stays in object coordinates until drawing; bounds alone converts it to world
 * coordinates.
 */
#include "sdk/gl/GlMesh.h"

#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/VertexBuffer.h"

#include <Eigen/LU>
#include <epoxy/gl.h>

namespace Quorvane
{
	GlMesh::GlMesh(std::shared_ptr<Mesh> mesh)
		: m_mesh(std::move(mesh))
	{
	}

	// Defined here because the unique_ptr members need the complete Program and VertexBuffer
	// types, which the header only declares.
	GlMesh::~GlMesh() = default;

	void GlMesh::setFrontMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
								  const Eigen::Vector3f& specular, float shininess)
	{
		m_front = {ambient, diffuse, specular, shininess};
	}

	void GlMesh::setBackMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse,
								 const Eigen::Vector3f& specular, float shininess)
	{
		m_back = {ambient, diffuse, specular, shininess};
	}

	std::vector<Eigen::Vector3f> GlMesh::planeIntersection(const Eigen::Vector3d& point, const Eigen::Vector3d& normal) const
	{
		std::vector<Eigen::Vector3f> segments;
		if (!m_mesh)
			return segments;
		const Eigen::Vector3d n = normal.normalized();
		for (const Eigen::Vector3i& face : m_mesh->faces())
		{
			Eigen::Vector3d v[3];
			double d[3];
			for (int k = 0; k < 3; ++k)
			{
				v[k] = m_mesh->vertex(face[k]).cast<double>();
				d[k] = n.dot(v[k] - point);
			}
			// A vertex on the plane counts as above it, so a crossing is found once per edge.
			std::vector<Eigen::Vector3f> crossings;
			// The above or below state changes either zero or two times around a triangle. A
			// triangle lying in the plane therefore gives no segment, and one that touches it from
			// below with a single vertex gives a segment of zero length.
			for (int k = 0; k < 3; ++k)
			{
				const int j = (k + 1) % 3;
				if ((d[k] < 0.0) != (d[j] < 0.0))
				{
					// The signs differ, so the divisor is not zero. Distances of -1 and 3 give t =
					// -1 / -4 = 0.25, a quarter of the way from v[k] to v[j].
					const double t = d[k] / (d[k] - d[j]);
					crossings.push_back((v[k] + t * (v[j] - v[k])).cast<float>());
				}
			}
			if (crossings.size() == 2)
				segments.insert(segments.end(), crossings.begin(), crossings.end());
		}
		return segments;
	}

	void GlMesh::draw(const GlView& view)
	{
		if (!m_mesh || m_mesh->empty())
			return;
		if (const auto* sliceView = dynamic_cast<const GlSliceView*>(&view))
		{
			const Slice& slice = sliceView->slice().slice();
			// The plane in object coordinates.
			const Eigen::Matrix4d toObject = matrix().inverse();
			const Eigen::Vector3d point = (toObject * slice.center().homogeneous()).head<3>();
			// Normals transform by the inverse transpose of the point transform; using toObject
			// itself would tilt the plane under non-uniform scaling.
			const Eigen::Vector3d normal = toObject.topLeftCorner<3, 3>().transpose().inverse() * slice.normal();
			drawPrimitive(view, planeIntersection(point, normal), GL_LINES, intersectionColor());
			return;
		}
		if (m_shaded)
		{
			drawShaded(view);
			return;
		}
		std::vector<Eigen::Vector3f> triangles;
		triangles.reserve(size_t(m_mesh->numberOfFaces()) * 3);
		for (const Eigen::Vector3i& face : m_mesh->faces())
			for (int k = 0; k < 3; ++k)
				triangles.push_back(m_mesh->vertex(face[k]));
		GL::StateGuard guard(GL::StateGuard::DepthTest);
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LESS);
		drawPrimitive(view, triangles, GL_TRIANGLES);
	}

	void GlMesh::drawShaded(const GlView& view)
	{
		// Created on the first shaded draw, when a GL context is in use, and kept for later ones.
		if (!m_program)
		{
			m_program = std::make_unique<GL::Program>();
			m_program->createVertexFragment("QuorvaneGL/Mesh.vert", "QuorvaneGL/Mesh.frag");
		}
		// Triangles one by one, with the mesh's vertex normals or, without them, the face normal.
		const bool smooth = m_mesh->hasNormals();
		std::vector<Eigen::Vector3f> positions, normals;
		positions.reserve(size_t(m_mesh->numberOfFaces()) * 3);
		normals.reserve(positions.capacity());
		for (int f = 0; f < m_mesh->numberOfFaces(); ++f)
		{
			const Eigen::Vector3i& face = m_mesh->face(f);
			const Eigen::Vector3f flat = m_mesh->faceNormal(f).cast<float>();
			for (int k = 0; k < 3; ++k)
			{
				positions.push_back(m_mesh->vertex(face[k]));
				normals.push_back(smooth ? m_mesh->normals()[size_t(face[k])] : flat);
			}
		}
		if (!m_surface)
			m_surface = std::make_unique<GL::VertexBuffer>(GL_DYNAMIC_DRAW);
		// The data is rebuilt and sent on every draw, so changes to the mesh show without any
		// notification.
		m_surface->setDataFrom(positions, normals);

		GL::StateGuard guard(GL::StateGuard::DepthTest | GL::StateGuard::Program | GL::StateGuard::Blend);
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LESS);
		glEnable(GL_BLEND);
		// Alpha has its own source factor of one, so drawing over an opaque pixel keeps it opaque:
		// at alpha 0.25 the result is 0.25 + 0.75 = 1, where GL_SRC_ALPHA would give 0.8125.
		glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		if (!m_program->enable())
			return;
		const Eigen::Matrix4d modelView = view.state().viewMatrix() * matrix();
		// The inverse transpose keeps normals perpendicular to the surface when the matrix scales
		// unevenly.
		const Eigen::Matrix3d normalMatrix = modelView.topLeftCorner<3, 3>().inverse().transpose();
		m_program->setArgument("u_projectionMatrix", view.state().projectionMatrix());
		m_program->setArgument("u_modelViewMatrix", modelView);
		m_program->setArgument("u_normalMatrix", normalMatrix);
		for (const auto& [name, material] : {std::pair{"u_front", &m_front}, std::pair{"u_back", &m_back}})
		{
			const std::string prefix = name;
			m_program->setArgument(prefix + ".ambient", material->ambient);
			m_program->setArgument(prefix + ".diffuse", material->diffuse);
			m_program->setArgument(prefix + ".specular", material->specular);
			m_program->setArgument(prefix + ".shininess", material->shininess);
		}
		m_program->setArgument("u_alpha", color()[3]);
		m_surface->draw(GL_TRIANGLES);
		m_program->disable();
	}

	// Transforms each vertex rather than the corners of an object-space box, which keeps the box
	// tight under rotation. Without a mesh or vertices the box stays empty.
	Eigen::AlignedBox3d GlMesh::bounds() const
	{
		Eigen::AlignedBox3d box;
		if (m_mesh)
			for (const Eigen::Vector3f& v : m_mesh->vertices())
				box.extend(toWorld(v.cast<double>()));
		return box;
	}
}
