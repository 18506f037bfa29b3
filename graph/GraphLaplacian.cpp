/*
 * Supplies the arithmetic shared by the graph builders: edge weights, the matrix diagonal and seed
 * values per node. A column's off-diagonal entries must be in place before its diagonal is summed
 * from them. seedValuePerNode indexes by the node lists without range checks, so isConsistent has
 * to hold first.
 */
#include "graph/GraphLaplacian.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/ParallelSize.h"

#include <cmath>
#include <limits>

namespace Quorvane
{
	GraphLaplacian::GraphLaplacian() = default;

	GraphLaplacian::~GraphLaplacian() = default;

	float GraphLaplacian::computeEdgeWeight(float difference, float beta, float offset, float epsilon)
	{
		// With beta 100 and offset 0.01, a difference of 0.03 gives exp(-2), about 0.135, plus
		// epsilon; a positive epsilon keeps the weight above zero when the exponential underflows.
		return std::exp(-(std::fabs(difference) - offset) * beta) + epsilon;
	}

	Eigen::VectorXf GraphLaplacian::seedValuePerNode() const
	{
		const Eigen::Index n = laplacian.cols();
		// Eigen leaves this uninitialised, so the zero loop must cover every node.
		Eigen::VectorXf values(n);
		// A whole volume's array: on huge pages, first written in parallel.
		adviseHugePages(values.data(), sizeof(float) * size_t(n));
		const bool parallel = n >= kParallelElements;
#pragma omp parallel for schedule(static) if (parallel)
		for (Eigen::Index i = 0; i < n; ++i)
			values[i] = 0.f;
		// The lists hold distinct nodes, so their entries are written in parallel.
		const float unknown = std::numeric_limits<float>::quiet_NaN();
#pragma omp parallel for schedule(static) if (parallel)
		for (Eigen::Index k = 0; k < Eigen::Index(unknownIndices.size()); ++k)
			values[Eigen::Index(unknownIndices[size_t(k)])] = unknown;
#pragma omp parallel for schedule(static) if (parallel)
		for (Eigen::Index k = 0; k < Eigen::Index(seedIndices.size()); ++k)
			values[Eigen::Index(seedIndices[size_t(k)])] = seedValues[size_t(k)];
		return values;
	}

	void GraphLaplacian::fillLaplacianDiagonal()
	{
		const int columns = int(laplacian.cols());
		for (int i = 0; i < columns; ++i)
		{
			float sum = 0.f;
			for (decltype(laplacian)::InnerIterator it(laplacian, i); it; ++it)
				sum += it.value();
			// Off-diagonals -0.5 and -0.25 give 0.75, so the column sums to zero. Inserting may
			// move the storage, hence only after the iteration ends.
			laplacian.insert(i, i) = -sum;
		}
	}

	bool GraphLaplacian::isConsistent() const
	{
		const size_t n = seedIndices.size() + unknownIndices.size();
		// An empty graph with a 0 x 0 matrix passes.
		if (size_t(laplacian.rows()) != n || size_t(laplacian.cols()) != n || seedValues.size() != seedIndices.size())
			return false;
		for (size_t i : seedIndices)
			if (i >= n)
				return false;
		for (size_t i : unknownIndices)
			if (i >= n)
				return false;
		return true;
	}
}
