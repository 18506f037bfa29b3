#include "sdk/gl/GlMesh.h"

#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/StateGuard.h"

#include <Eigen/LU>
#include <epoxy/gl.h>

namespace Quorvane
{
	GlMesh::GlMesh(std::shared_ptr<Mesh> mesh)
		: m_mesh(std::move(mesh))
	{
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
			for (int k = 0; k < 3; ++k)
			{
				const int j = (k + 1) % 3;
				if ((d[k] < 0.0) != (d[j] < 0.0))
				{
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
			const Eigen::Vector3d normal = toObject.topLeftCorner<3, 3>().transpose().inverse() * slice.normal();
			drawPrimitive(view, planeIntersection(point, normal), GL_LINES);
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

	Eigen::AlignedBox3d GlMesh::bounds() const
	{
		Eigen::AlignedBox3d box;
		if (m_mesh)
			for (const Eigen::Vector3f& v : m_mesh->vertices())
				box.extend(toWorld(v.cast<double>()));
		return box;
	}
}
