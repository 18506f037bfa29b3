#pragma once
// Clean-up, smoothing and measurement of triangle meshes.

#include "sdk/lib/Mesh.h"

#include <vector>

namespace Quorvane::MeshProcessing
{
	namespace Cleaning
	{
		/// Merges vertices closer than `distance` (0: identical positions) into the first of them
		/// and re-indexes the faces. Faces that lose a corner by the merge are removed unless
		/// `keepDegenerateFaces`. Normals are dropped when anything was merged. Returns the number
		/// of vertices removed.
		int mergeCloseVertices(Mesh& mesh, double distance, bool keepDegenerateFaces = false);
		/// Removes faces with a repeated vertex index; returns how many.
		int removeDegenerateFaces(Mesh& mesh);
		/// Removes vertices no face uses and re-indexes the faces; returns how many.
		int removeUnusedVertices(Mesh& mesh);
	}

	/// Taubin smoothing (λ|μ): shrink-free Laplacian smoothing over the vertex neighbourhoods.
	/// Vertex normals are recomputed when the mesh had them.
	void smooth(Mesh& mesh, int iterations, double lambda = 0.5, double mu = -0.53);

	/// Component index (0, 1, ...) of every face; faces sharing a vertex are connected. Components
	/// are numbered in the order of their first face.
	std::vector<int> connectedComponents(const Mesh& mesh, int* count = nullptr);

	struct Statistics
	{
		int vertices = 0;
		int faces = 0;
		int components = 0;
		bool closed = false;
		double area = 0.0;
		/// Enclosed volume; 0 unless the mesh is closed.
		double volume = 0.0;
		Eigen::AlignedBox3d bounds;
	};
	Statistics statistics(const Mesh& mesh);
}
