/*
 * Cleans, smooths and measures meshes by building new vertex and face lists and handing them back
 * through setGeometry(). The cleaning functions share one pattern: they fill a table from old to
 * new vertex index, then remapFaces() rewrites the triangles with it. Since setGeometry() drops
 * the normals, each function that keeps them saves them first and restores or recomputes them
 * last. Components come from a union-find over the vertices, and the statistics combine them with
 * the mesh's own measurements.
 */
#include "sdk/lib/geometry/MeshProcessing.h"

#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/MeshWorkBlocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace Quorvane::MeshProcessing
{
	namespace
	{
		struct CellHash
		{
			size_t operator()(const Eigen::Vector3i& c) const
			{
				return size_t(std::uint32_t(c[0])) * 73856093u ^ size_t(std::uint32_t(c[1])) * 19349663u ^
					   size_t(std::uint32_t(c[2])) * 83492791u;
			}
		};

		struct PositionHash
		{
			size_t operator()(const Eigen::Vector3f& p) const
			{
				size_t h = 0;
				for (int k = 0; k < 3; ++k)
				{
					// The map's equality treats both zeros as the same, and equal keys must have
					// equal hashes, although the bits of the two zeros differ.
					float f = p[k] == 0.0f ? 0.0f : p[k]; // +0 and −0 alike
					std::uint32_t bits;
					std::memcpy(&bits, &f, sizeof bits);
					h = h * 1000003u ^ bits;
				}
				return h;
			}
		};

		// `target` holds the new index of each old vertex and must be valid for every vertex that
		// a face uses. Normals are lost here, so callers that keep them must copy them beforehand.
		void remapFaces(Mesh& mesh, const std::vector<int>& target, std::vector<Eigen::Vector3f> vertices, bool keepDegenerate)
		{
			std::vector<Eigen::Vector3i> faces;
			faces.reserve(mesh.faces().size());
			for (const Eigen::Vector3i& f : mesh.faces())
			{
				const Eigen::Vector3i g(target[size_t(f[0])], target[size_t(f[1])], target[size_t(f[2])]);
				if (keepDegenerate || (g[0] != g[1] && g[1] != g[2] && g[0] != g[2]))
					faces.push_back(g);
			}
			mesh.setGeometry(std::move(vertices), std::move(faces));
		}
	}

	int Cleaning::mergeCloseVertices(Mesh& mesh, double distance, bool keepDegenerateFaces, Progress* progress)
	{
		const std::vector<Eigen::Vector3f>& in = mesh.vertices();
		std::vector<int> target(in.size());
		std::vector<Eigen::Vector3f> kept;
		kept.reserve(in.size());
		Progress::Task task(progress, MeshWork::blocks(in.size()), "Merging vertices...");
		if (distance <= 0.0)
		{
			std::unordered_map<Eigen::Vector3f, int, PositionHash> seen;
			seen.reserve(in.size());
			for (size_t i = 0; i < in.size(); ++i)
			{
				if (MeshWork::endsBlock(i))
					task.incrementStep();
				// The index offered is the place that push_back fills next; for a position already
				// seen, emplace changes nothing and returns the earlier index.
				auto [it, added] = seen.emplace(in[i], int(kept.size()));
				if (added)
					kept.push_back(in[i]);
				target[i] = it->second;
			}
		}
		else
		{
			// Grid of cells of the merge distance: a partner lies in one of the 27 cells around.
			std::unordered_map<Eigen::Vector3i, std::vector<int>, CellHash> grid;
			const double squared = distance * distance;
			for (size_t i = 0; i < in.size(); ++i)
			{
				if (MeshWork::endsBlock(i))
					task.incrementStep();
				// Rounding down keeps all cells equally wide: at distance 2, x = −1 falls in cell
				// −1, while truncation would put it in cell 0 with x = 1.
				const Eigen::Vector3i cell = (in[i].cast<double>() / distance).array().floor().cast<int>();
				int found = -1;
				for (int dz = -1; dz <= 1 && found < 0; ++dz)
					for (int dy = -1; dy <= 1 && found < 0; ++dy)
						for (int dx = -1; dx <= 1 && found < 0; ++dx)
						{
							auto it = grid.find(cell + Eigen::Vector3i(dx, dy, dz));
							if (it == grid.end())
								continue;
							// Only kept vertices are compared, so merging does not run along a
							// chain. At distance 1, points at 0, 0.6 and 1.2 leave two: 0.6 joins
							// 0, but 1.2 is too far from 0.
							for (int k : it->second)
								if ((kept[size_t(k)] - in[i]).cast<double>().squaredNorm() < squared)
								{
									found = k;
									break;
								}
						}
				if (found < 0)
				{
					found = int(kept.size());
					kept.push_back(in[i]);
					grid[cell].push_back(found);
				}
				target[i] = found;
			}
		}
		const int removed = int(in.size() - kept.size());
		// Without a merge the mesh is left untouched, including its normals and any degenerate
		// faces it already had.
		if (removed > 0)
			remapFaces(mesh, target, std::move(kept), keepDegenerateFaces);
		task.setCurrentStep(task.steps());
		return removed;
	}

	int Cleaning::removeDegenerateFaces(Mesh& mesh)
	{
		std::vector<int> identity(mesh.vertices().size());
		std::iota(identity.begin(), identity.end(), 0);
		const int before = mesh.numberOfFaces();
		// This has to be a copy, because remapFaces() clears the mesh's normals. They still fit
		// afterwards, as no vertex changes its index.
		auto normals = mesh.normals();
		remapFaces(mesh, identity, mesh.vertices(), false);
		mesh.setNormals(std::move(normals));
		return before - mesh.numberOfFaces();
	}

	int Cleaning::removeUnusedVertices(Mesh& mesh)
	{
		// −1 marks an unused vertex and 0 a used one, until the second loop replaces each 0 by the
		// new index. With four vertices and faces on 0, 2 and 3, the table ends as 0, −1, 1, 2.
		std::vector<int> target(mesh.vertices().size(), -1);
		for (const Eigen::Vector3i& f : mesh.faces())
			for (int k = 0; k < 3; ++k)
				target[size_t(f[k])] = 0;
		std::vector<Eigen::Vector3f> kept;
		std::vector<Eigen::Vector3f> normals;
		const bool hasNormals = mesh.hasNormals();
		for (size_t i = 0; i < target.size(); ++i)
			if (target[i] == 0)
			{
				target[i] = int(kept.size());
				kept.push_back(mesh.vertices()[i]);
				if (hasNormals)
					normals.push_back(mesh.normals()[i]);
			}
		const int removed = int(target.size() - kept.size());
		if (removed == 0)
			return 0;
		// Degenerate faces are kept, so that this call removes vertices only.
		remapFaces(mesh, target, std::move(kept), true);
		mesh.setNormals(std::move(normals));
		return removed;
	}

	void smooth(Mesh& mesh, int iterations, double lambda, double mu)
	{
		const size_t n = mesh.vertices().size();
		std::vector<std::vector<int>> neighbours(n);
		for (const Eigen::Vector3i& f : mesh.faces())
			for (int k = 0; k < 3; ++k)
			{
				neighbours[size_t(f[k])].push_back(f[(k + 1) % 3]);
				neighbours[size_t(f[k])].push_back(f[(k + 2) % 3]);
			}
		for (auto& list : neighbours)
		{
			// A neighbour across an inner edge was listed by both faces; without this it would
			// weigh twice as much as one across a border edge.
			std::sort(list.begin(), list.end());
			list.erase(std::unique(list.begin(), list.end()), list.end());
		}
		const bool hadNormals = mesh.hasNormals();
		std::vector<Eigen::Vector3f> positions = mesh.vertices();
		std::vector<Eigen::Vector3f> moved(n);
		// Each iteration is a shrinking pass with lambda and a widening one with mu. A vertex at
		// distance 1 from a fixed mean goes to 0.5 and then back out to 0.5 · 1.53 = 0.765.
		for (int it = 0; it < 2 * iterations; ++it)
		{
			const double factor = it % 2 == 0 ? lambda : mu;
#pragma omp parallel for schedule(static) if (n > 65536)
			for (long long i = 0; i < (long long)n; ++i)
			{
				const auto& list = neighbours[size_t(i)];
				if (list.empty())
				{
					moved[size_t(i)] = positions[size_t(i)];
					continue;
				}
				Eigen::Vector3d mean = Eigen::Vector3d::Zero();
				for (int j : list)
					mean += positions[size_t(j)].cast<double>();
				mean /= double(list.size());
				const Eigen::Vector3d p = positions[size_t(i)].cast<double>();
				// Results go to a second array, so every vertex sees the positions of the previous
				// pass and the outcome does not depend on the thread order.
				moved[size_t(i)] = (p + factor * (mean - p)).cast<float>();
			}
			std::swap(positions, moved);
		}
		std::vector<Eigen::Vector3i> faces = mesh.faces();
		mesh.setGeometry(std::move(positions), std::move(faces));
		if (hadNormals)
			mesh.computeVertexNormals();
	}

	std::vector<int> connectedComponents(const Mesh& mesh, int* count)
	{
		// Union-find over vertices, then faces take the component of their first vertex.
		std::vector<int> parent(mesh.vertices().size());
		std::iota(parent.begin(), parent.end(), 0);
		auto find = [&](int v)
		{
			while (parent[size_t(v)] != v)
			{
				parent[size_t(v)] = parent[size_t(parent[size_t(v)])];
				v = parent[size_t(v)];
			}
			return v;
		};
		for (const Eigen::Vector3i& f : mesh.faces())
			for (int k = 1; k < 3; ++k)
			{
				const int a = find(f[0]);
				const int b = find(f[k]);
				// The smaller index becomes the root, so parents never exceed their children and
				// no cycle can form.
				if (a != b)
					parent[size_t(std::max(a, b))] = std::min(a, b);
			}
		std::unordered_map<int, int> index;
		std::vector<int> components;
		components.reserve(mesh.faces().size());
		for (const Eigen::Vector3i& f : mesh.faces())
		{
			auto [it, added] = index.emplace(find(f[0]), int(index.size()));
			components.push_back(it->second);
		}
		if (count)
			*count = int(index.size());
		return components;
	}

	Statistics statistics(const Mesh& mesh)
	{
		Statistics s;
		s.vertices = mesh.numberOfVertices();
		s.faces = mesh.numberOfFaces();
		connectedComponents(mesh, &s.components);
		s.closed = mesh.isClosed();
		s.area = mesh.area();
		// The sum for an open mesh depends on the reference vertex, so it is not reported.
		s.volume = s.closed ? mesh.volume() : 0.0;
		s.bounds = mesh.boundingBox();
		return s;
	}
}
