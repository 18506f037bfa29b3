/*
 * Builds, edits and measures an indexed triangle mesh held as vectors of positions, triangles and
 * optional normals. Replacing the geometry drops the normals, so they have to be computed or set
 * again afterwards. The measurements walk the triangles, convert the float positions to double,
 * and take the direction of normals and the sign of the volume from the winding. They use the
 * triangle indices unchecked, so these must already be valid.
 */
#include "sdk/lib/geometry/Mesh.h"

#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/MeshWorkBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quorvane
{
	Mesh::Mesh(std::vector<Eigen::Vector3f> vertices, std::vector<Eigen::Vector3i> faces)
	{
		setGeometry(std::move(vertices), std::move(faces));
	}

	std::string Mesh::describe() const
	{
		return name() + " (mesh, " + std::to_string(numberOfVertices()) + " vertices, " +
			   std::to_string(numberOfFaces()) + " triangles)";
	}

	int Mesh::addVertex(const Eigen::Vector3f& position)
	{
		m_vertices.push_back(position);
		// Keeps the normals as long as the vertices, so hasNormals() stays true after an append;
		// the new vertex has a zero normal until they are recomputed.
		if (!m_normals.empty())
			m_normals.push_back(Eigen::Vector3f::Zero());
		return int(m_vertices.size()) - 1;
	}

	bool Mesh::addFace(const Eigen::Vector3i& face)
	{
		const int n = numberOfVertices();
		// Indices are checked against the vertices present now, so the corners have to be added
		// before the triangle.
		if ((face.array() < 0).any() || (face.array() >= n).any())
			return false;
		m_faces.push_back(face);
		return true;
	}

	// Takes the indices as they come, unlike addFace(), so the caller must ensure that each lies
	// within the new vertices.
	void Mesh::setGeometry(std::vector<Eigen::Vector3f> vertices, std::vector<Eigen::Vector3i> faces)
	{
		m_vertices = std::move(vertices);
		m_faces = std::move(faces);
		m_normals.clear();
	}

	void Mesh::setNormals(std::vector<Eigen::Vector3f> normals)
	{
		m_normals = std::move(normals);
	}

	void Mesh::clear()
	{
		m_vertices.clear();
		m_faces.clear();
		m_normals.clear();
	}

	Eigen::Vector3d Mesh::faceNormal(int index) const
	{
		const Eigen::Vector3i& f = face(index);
		const Eigen::Vector3d a = vertex(f[0]).cast<double>();
		const Eigen::Vector3d n = (vertex(f[1]).cast<double>() - a).cross(vertex(f[2]).cast<double>() - a);
		const double length = n.norm();
		return length > 0.0 ? Eigen::Vector3d(n / length) : Eigen::Vector3d::Zero();
	}

	void Mesh::computeVertexNormals(int weighting, Progress* progress)
	{
		std::vector<Eigen::Vector3d> sums(m_vertices.size(), Eigen::Vector3d::Zero());
		// The pass over the faces is the work; the normalisation after it counts in the last step.
		Progress::Task task(progress, MeshWork::blocks(m_faces.size()), "Computing normals...");
		for (size_t i = 0; i < m_faces.size(); ++i)
		{
			if (MeshWork::endsBlock(i))
				task.incrementStep();
			const Eigen::Vector3i& f = m_faces[i];
			const Eigen::Vector3d p[3] = {m_vertices[size_t(f[0])].cast<double>(), m_vertices[size_t(f[1])].cast<double>(),
										  m_vertices[size_t(f[2])].cast<double>()};
			const Eigen::Vector3d cross = (p[1] - p[0]).cross(p[2] - p[0]);
			const double twiceArea = cross.norm();
			// A face without area has no direction, and the division below would turn the sums of
			// its corners into NaN.
			if (twiceArea == 0.0)
				continue;
			const Eigen::Vector3d unit = cross / twiceArea;
			for (int k = 0; k < 3; ++k)
			{
				const Eigen::Vector3d e1 = p[(k + 1) % 3] - p[k];
				const Eigen::Vector3d e2 = p[(k + 2) % 3] - p[k];
				const double l1 = e1.norm();
				const double l2 = e2.norm();
				double w = 1.0;
				switch (weighting)
				{
					case Area:
						w = 0.5 * twiceArea;
						break;
					case Angle:
						// Rounding can push the quotient just past ±1, where acos gives NaN, hence
						// the clamp.
						w = (l1 > 0.0 && l2 > 0.0) ? std::acos(std::clamp(e1.dot(e2) / (l1 * l2), -1.0, 1.0)) : 0.0;
						break;
					// For a right angle between edges of length 1 and 2, twiceArea is 2 and the
					// weight 2 / (1 · 4) = 0.5, so short edges count more.
					case SineOverEdgeLengths:
						// |e1 × e2| / (|e1|²|e2|²) = sin(angle) / (|e1||e2|)
						w = (l1 > 0.0 && l2 > 0.0) ? twiceArea / (l1 * l1 * l2 * l2) : 0.0;
						break;
					default:
						break;
				}
				sums[size_t(f[k])] += w * unit;
			}
		}
		m_normals.resize(m_vertices.size());
		for (size_t i = 0; i < sums.size(); ++i)
		{
			const double length = sums[i].norm();
			m_normals[i] = length > 0.0 ? Eigen::Vector3f((sums[i] / length).cast<float>()) : Eigen::Vector3f::Zero();
		}
		task.setCurrentStep(task.steps());
	}

	bool Mesh::isClosed() const
	{
		if (m_faces.empty())
			return false;
		std::vector<std::uint64_t> edges;
		edges.reserve(m_faces.size() * 3);
		// The casts through 32 bits stop a sign extension of b from overwriting a. Edge 1 → 2
		// becomes 0x0000000100000002, and swapping the halves gives edge 2 → 1.
		auto key = [](int a, int b) { return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b); };
		for (const Eigen::Vector3i& f : m_faces)
			for (int k = 0; k < 3; ++k)
				edges.push_back(key(f[k], f[(k + 1) % 3]));
		std::sort(edges.begin(), edges.end());
		// A directed edge found twice means that two faces disagree in winding there or that too
		// many faces meet at it.
		if (std::adjacent_find(edges.begin(), edges.end()) != edges.end())
			return false;
		for (std::uint64_t e : edges)
		{
			const std::uint64_t reverse = (e << 32) | (e >> 32);
			if (!std::binary_search(edges.begin(), edges.end(), reverse))
				return false;
		}
		return true;
	}

	double Mesh::volume() const
	{
		if (m_vertices.empty())
			return 0.0;
		// Relative to one vertex, so that a mesh far from the origin keeps its precision.
		const Eigen::Vector3d origin = m_vertices.front().cast<double>();
		double sum = 0.0;
		for (const Eigen::Vector3i& f : m_faces)
		{
			const Eigen::Vector3d a = m_vertices[size_t(f[0])].cast<double>() - origin;
			const Eigen::Vector3d b = m_vertices[size_t(f[1])].cast<double>() - origin;
			const Eigen::Vector3d c = m_vertices[size_t(f[2])].cast<double>() - origin;
			// Adds six times the signed volume of the tetrahedron between the origin and the face;
			// faces turned towards the origin subtract what lies outside the mesh.
			sum += a.dot(b.cross(c));
		}
		return sum / 6.0;
	}

	double Mesh::area() const
	{
		double sum = 0.0;
		for (const Eigen::Vector3i& f : m_faces)
		{
			const Eigen::Vector3d a = m_vertices[size_t(f[0])].cast<double>();
			sum += (m_vertices[size_t(f[1])].cast<double>() - a).cross(m_vertices[size_t(f[2])].cast<double>() - a).norm();
		}
		return 0.5 * sum;
	}

	Eigen::AlignedBox3d Mesh::boundingBox() const
	{
		Eigen::AlignedBox3d box;
		for (const Eigen::Vector3f& v : m_vertices)
			box.extend(v.cast<double>());
		return box;
	}
}
