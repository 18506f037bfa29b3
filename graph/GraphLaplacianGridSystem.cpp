/*
 * Recasts the graph's Laplacian as a stencil system over the whole pixel grid and copies vectors
 * between that grid and the compact list of unknown nodes. The builder splits each Laplacian row
 * into diagonal, couplings and right-hand side, and the two copy functions translate through
 * `unknownIndices`. That list must stay unchanged between the calls, or values land at other
 * nodes.
 */
#include "graph/GraphLaplacianGridSystem.h"

#include "graph/GraphLaplacian.h"
#include "sdk/core/HugePages.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"

#include <cmath>

namespace Quorvane
{
	bool buildGridSystem(const GraphLaplacian& graph, int width, int height, int slices, float diagonalShift,
						 GridStencilMatrix& A, Eigen::VectorXf& b)
	{
		const auto& K = graph.laplacian;
		const Eigen::Index W = std::max(width, 1), H = std::max(height, 1), D = std::max(slices, 1);
		const Eigen::Index n = W * H * D;
		// A Laplacian left at 0 x 0 by a failed build stops here, as do seed and unknown lists
		// whose sizes do not add up to the grid.
		if (K.rows() != n || K.cols() != n || n == 0 || graph.seedIndices.size() + graph.unknownIndices.size() != size_t(n))
			return false;

		const Eigen::VectorXf seedValue = graph.seedValuePerNode();
		const bool parallel = n >= kParallelElements;

		GridStencilMatrix grid{int(W), int(H), int(D)};
		Eigen::VectorXf rhs(n);
		adviseHugePages(rhs.data(), sizeof(float) * size_t(n));
		const Eigen::Index sizes[3] = {W, H, D};
		bool fits = true;
		// Column p of the symmetric Laplacian is row p: its entries towards later nodes become the
		// node's couplings, those towards seeds go into b. Any entry that is no face neighbour
		// means another kind of graph.
#pragma omp parallel for schedule(static) reduction(&& : fits) if (parallel)
		for (Eigen::Index p = 0; p < n; ++p)
		{
			const Eigen::Index coordinates[3] = {p % W, (p / W) % H, p / (W * H)};
			const bool isUnknown = std::isnan(seedValue[p]);
			float diagonal = 0.f, sum = 0.f;
			for (std::remove_reference_t<decltype(K)>::InnerIterator it(K, p); it; ++it)
			{
				const Eigen::Index q = it.row();
				if (q == p)
				{
					diagonal += it.value();
					continue;
				}
				int axis = -1;
				for (int a = 0; a < 3 && axis < 0; ++a)
				{
					const Eigen::Index s = grid.step(a);
					// The coordinate tests matter at row ends: with W = 4, nodes 3 and 4 are one
					// apart but lie in different rows, so they are no neighbours along x.
					const bool forward = q - p == s && coordinates[a] + 1 < sizes[a];
					const bool backward = p - q == s && coordinates[a] > 0;
					if (s != 0 && (forward || backward))
						axis = a;
				}
				if (axis < 0)
				{
					// Only this node's loop ends here; the other rows still run, and the reduction
					// carries the failure to the check before A and b are assigned.
					fits = false;
					break;
				}
				if (!isUnknown)
					continue;
				// A known neighbour moves to the right-hand side with its sign flipped. An unknown
				// between a seed of 1 and a seed of 0, both with weight 0.5, gets b = 0.5 and
				// keeps its diagonal of 1, so without a shift it solves to 0.5.
				if (!std::isnan(seedValue[q]))
					sum -= it.value() * seedValue[q];
				else if (q > p)
					grid.coupling(axis, p) = it.value();
			}
			grid.diagonal(p) = isUnknown ? diagonal + diagonalShift : 1.f;
			rhs[p] = isUnknown ? sum : 0.f;
		}
		if (!fits)
			return false;
		A = std::move(grid);
		b = std::move(rhs);
		return true;
	}

	Eigen::VectorXf gatherUnknowns(const GraphLaplacian& graph, const Eigen::VectorXf& grid)
	{
		const Eigen::Index count = Eigen::Index(graph.unknownIndices.size());
		Eigen::VectorXf result(count);
#pragma omp parallel for schedule(static) if (count >= kParallelElements)
		for (Eigen::Index k = 0; k < count; ++k)
			result[k] = grid[Eigen::Index(graph.unknownIndices[size_t(k)])];
		return result;
	}

	void scatterUnknowns(const GraphLaplacian& graph, const Eigen::VectorXf& unknowns, Eigen::VectorXf& grid)
	{
		// The shorter length wins, and grid entries at seeds keep what they held.
		const Eigen::Index count = std::min(Eigen::Index(graph.unknownIndices.size()), unknowns.size());
#pragma omp parallel for schedule(static) if (count >= kParallelElements)
		for (Eigen::Index k = 0; k < count; ++k)
			grid[Eigen::Index(graph.unknownIndices[size_t(k)])] = unknowns[k];
	}
}
