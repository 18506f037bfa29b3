#pragma once
// Clean-up, smoothing and measurement of triangle meshes.

#include "sdk/lib/geometry/Mesh.h"

#include <limits>
#include <vector>

namespace Quorvane
{
	class Progress;
}

namespace Quorvane::MeshProcessing
{
	namespace Cleaning
	{
		/// Merges vertices closer than `distance` (0: identical positions) into the first of them
		/// and re-indexes the faces. Faces that lose a corner by the merge are removed unless
		/// `keepDegenerateFaces`. Normals are dropped when anything was merged. Returns the number
		/// of vertices removed. `progress` (may be null) gets a step per block of vertices looked
		/// up; re-indexing the faces counts in the last step.
		int mergeCloseVertices(Mesh& mesh, double distance, bool keepDegenerateFaces = false,
							   Progress* progress = nullptr);
		/// Removes faces with a repeated vertex index; returns how many.
		int removeDegenerateFaces(Mesh& mesh);
		/// Removes vertices no face uses and re-indexes the faces; returns how many.
		int removeUnusedVertices(Mesh& mesh);
	}

	namespace Remeshing
	{
		/// How `simplify` coarsens a mesh.
		struct SimplifySettings
		{
			/// Edges shorter than 4/5 of this are collapsed, shortest first.
			double targetEdgeLength = 1.0;
			/// A collapse that would leave an edge longer than 4/3 of this is refused.
			double maxEdgeLength = 1.0;
			/// Vertices on the border of an open mesh keep their place and are not removed.
			bool keepBorder = false;
			/// Afterwards, edges are flipped where that brings the valences of the four vertices
			/// involved closer to 6 (interior) or 4 (border).
			bool equalizeValences = false;
			/// Largest angle in degrees by which a collapse may turn a face's normal; collapses
			/// that turn a face over (90° or more) are refused whatever it says.
			double maxNormalDeviation = std::numeric_limits<double>::infinity();
		};

		/// Coarsens the mesh towards the target edge length by edge collapses that keep it
		/// manifold: a closed mesh stays closed and consistently oriented. Vertices listed in
		/// `fixedVertices`, and vertices where the mesh is not manifold, keep their place and are
		/// not removed. Vertex indices change; normals are recomputed when the mesh had them.
		/// Returns the number of collapses.
		int simplify(Mesh& mesh, const SimplifySettings& settings, const std::vector<int>& fixedVertices = {});

		/// `steps` rounds of Loop subdivision: every triangle becomes four, the new edge points
		/// and the old vertices move by the Loop weights (border edges and vertices by the cubic
		/// B-spline of the border), so the surface becomes smoother with each round and halves
		/// its edge lengths. A closed mesh stays closed. Normals are recomputed when the mesh had
		/// them. 0 steps leave the mesh as it is. False (mesh unchanged) when the result would
		/// have more than `maxSubdividedFaces` faces.
		bool subdivide(Mesh& mesh, int steps);
		constexpr int maxSubdividedFaces = 1 << 26;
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
