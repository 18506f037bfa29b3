#pragma once
// A triangle surface mesh: vertex positions (in world millimetres unless the item's matrix says
// otherwise), triangles as vertex indices, and optional per-vertex normals. Triangles are wound
// counter-clockwise seen from outside, so a closed mesh has outward normals and a positive
// enclosed volume.

#include "sdk/lib/data/Data.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace Quorvane
{
	class Progress;

	class Mesh : public Data
	{
	public:
		/// How face normals are weighted when they are summed into vertex normals.
		enum NormalWeighting : int
		{
			Uniform = 0,
			/// By the face's area.
			Area = 1,
			/// By the face's angle at the vertex.
			Angle = 2,
			/// By sin(angle) / (|e1|·|e2|) of the two edges at the vertex: exact for vertices on a
			/// sphere and robust for the slivers that marching cubes makes.
			SineOverEdgeLengths = 3
		};

		Mesh() = default;
		explicit Mesh(std::vector<Eigen::Vector3f> vertices, std::vector<Eigen::Vector3i> faces = {});

		Kind kind() const override { return MESH; }
		std::string describe() const override;

		int numberOfVertices() const { return int(m_vertices.size()); }
		int numberOfFaces() const { return int(m_faces.size()); }
		bool empty() const { return m_faces.empty(); }

		const Eigen::Vector3f& vertex(int index) const { return m_vertices[size_t(index)]; }
		void setVertex(int index, const Eigen::Vector3f& position) { m_vertices[size_t(index)] = position; }
		/// Appends a vertex and returns its index.
		int addVertex(const Eigen::Vector3f& position);
		const Eigen::Vector3i& face(int index) const { return m_faces[size_t(index)]; }
		/// Appends a triangle; false (nothing added) when an index is out of range.
		bool addFace(const Eigen::Vector3i& face);

		const std::vector<Eigen::Vector3f>& vertices() const { return m_vertices; }
		const std::vector<Eigen::Vector3i>& faces() const { return m_faces; }
		/// Vertex normals; empty until computed or set.
		const std::vector<Eigen::Vector3f>& normals() const { return m_normals; }
		bool hasNormals() const { return !m_normals.empty() && m_normals.size() == m_vertices.size(); }

		/// Replaces the geometry; normals are dropped.
		void setGeometry(std::vector<Eigen::Vector3f> vertices, std::vector<Eigen::Vector3i> faces);
		/// One normal per vertex, or empty to drop them.
		void setNormals(std::vector<Eigen::Vector3f> normals);
		void clear();

		/// Unit vertex normals from the faces around each vertex; vertices on no face get zero.
		/// `progress` (may be null) gets a step per block of faces visited.
		void computeVertexNormals(int weighting = SineOverEdgeLengths, Progress* progress = nullptr);
		/// Unit normal of one face (zero for a degenerate face).
		Eigen::Vector3d faceNormal(int index) const;

		/// Whether the mesh is a closed, consistently oriented surface: every directed edge occurs
		/// once and its opposite once. An empty mesh is not closed.
		bool isClosed() const;
		/// Enclosed volume by the divergence theorem (positive for outward normals); meaningful
		/// for closed meshes.
		double volume() const;
		double area() const;
		/// Axis-aligned bounds of the vertices (min, max); an empty box without vertices.
		Eigen::AlignedBox3d boundingBox() const;

	private:
		std::vector<Eigen::Vector3f> m_vertices;
		std::vector<Eigen::Vector3i> m_faces;
		std::vector<Eigen::Vector3f> m_normals;
	};
}
