#include "graph/GraphLaplacian.h"

#include <cmath>

namespace Quorvane
{
	GraphLaplacian::GraphLaplacian() = default;

	GraphLaplacian::~GraphLaplacian() = default;

	float GraphLaplacian::computeEdgeWeight(float difference, float beta, float offset, float epsilon)
	{
		return std::exp(-(std::fabs(difference) - offset) * beta) + epsilon;
	}

	void GraphLaplacian::fillLaplacianDiagonal()
	{
		const int columns = int(laplacian.cols());
		for (int i = 0; i < columns; ++i)
		{
			float sum = 0.f;
			for (decltype(laplacian)::InnerIterator it(laplacian, i); it; ++it)
				sum += it.value();
			laplacian.insert(i, i) = -sum;
		}
	}

	bool GraphLaplacian::isConsistent() const
	{
		const size_t n = seedIndices.size() + unknownIndices.size();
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
