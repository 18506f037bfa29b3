#pragma once
// The random walker's system of a pixel graph kept on the graph's grid: the couplings between
// unknown nodes as the Laplacian has them, each seed a row of its own with solution 0, and each
// unknown's couplings with seeds moved into the right-hand side. It is the reduced system with
// the seed rows left in place as identity rows, so a grid stencil can hold it.

#include <Eigen/Core>

namespace Quorvane
{
	class GraphLaplacian;
	class GridStencilMatrix;

	/// Builds A and b of the unknown nodes of `graph` over a width x height x slices grid, with
	/// `diagonalShift` added to the unknowns' diagonal. False, leaving A and b alone, when the
	/// Laplacian is not the face-neighbour graph of that grid (superpixel graphs, another size).
	bool buildGridSystem(const GraphLaplacian& graph, int width, int height, int slices, float diagonalShift,
						 GridStencilMatrix& A, Eigen::VectorXf& b);

	/// The values of a grid vector at the unknown nodes, in the order of `unknownIndices`.
	Eigen::VectorXf gatherUnknowns(const GraphLaplacian& graph, const Eigen::VectorXf& grid);
	/// Writes the values of an unknowns vector into a grid vector at their nodes.
	void scatterUnknowns(const GraphLaplacian& graph, const Eigen::VectorXf& unknowns, Eigen::VectorXf& grid);
}
