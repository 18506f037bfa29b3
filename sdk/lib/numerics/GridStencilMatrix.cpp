/*
 * Holds a symmetric grid matrix as a diagonal plus one coupling array per axis, each coupling
 * stored once, at the lower-numbered of its two nodes. The constructor sets the strides and zeroes
 * the arrays; the product and the sparse copy both read them afterwards.
 */
#include "sdk/lib/numerics/GridStencilMatrix.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/ParallelSize.h"

#include <algorithm>
#include <vector>

namespace Quorvane
{
	GridStencilMatrix::GridStencilMatrix(int width, int height, int slices)
		: m_dimensions{std::max(width, 1), std::max(height, 1), std::max(slices, 1)}
	{
		Eigen::Index stride = 1;
		for (size_t a = 0; a < 3; ++a)
		{
			// Step 0 marks an axis without neighbours: 4 x 3 x 1 gives steps 1, 4, 0, a halo of 4
			// and n = 12.
			m_steps[a] = m_dimensions[a] > 1 ? stride : 0;
			stride *= m_dimensions[a];
		}
		m_halo = std::max({m_steps[0], m_steps[1], m_steps[2]});
		const Eigen::Index n = stride;
		m_diagonal.resize(n);
		adviseHugePages(m_diagonal.data(), sizeof(float) * size_t(n));
		for (Eigen::VectorXf& c : m_couplings)
		{
			c.resize(n + m_halo);
			adviseHugePages(c.data(), sizeof(float) * size_t(c.size()));
		}
		// Volumes are filled by several threads afterwards; zero them likewise so the pages lie
		// near the threads that sweep them.
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
		for (Eigen::Index i = 0; i < n; ++i)
		{
			m_diagonal[i] = 0.f;
			for (Eigen::VectorXf& c : m_couplings)
				c[m_halo + i] = 0.f;
		}
		for (Eigen::VectorXf& c : m_couplings)
			c.head(m_halo).setZero();
	}

	Eigen::VectorXf GridStencilMatrix::operator*(const Eigen::VectorXf& v) const
	{
		const Eigen::Index n = size();
		// Zeros on both sides keep neighbour reads up to one halo away inside the buffer.
		Eigen::VectorXf padded = Eigen::VectorXf::Zero(n + 2 * m_halo);
		padded.segment(m_halo, n) = v;
		Eigen::VectorXf result(n);
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
		for (Eigen::Index i = 0; i < n; ++i)
			result[i] = rowProduct(padded.data() + m_halo, i);
		return result;
	}

	Eigen::SparseMatrix<float> GridStencilMatrix::toSparse() const
	{
		std::vector<Eigen::Triplet<float>> entries;
		const Eigen::Index n = size();
		for (Eigen::Index i = 0; i < n; ++i)
		{
			entries.emplace_back(int(i), int(i), m_diagonal[i]);
			for (int a = 0; a < 3; ++a)
			{
				const float c = coupling(a, i);
				// The bound test does not stop at row ends: with width 4, node 3 plus step 1 is
				// node 4 in the next row, so that coupling must be zero.
				if (c != 0.f && m_steps[size_t(a)] != 0 && i + m_steps[size_t(a)] < n)
				{
					const int j = int(i + m_steps[size_t(a)]);
					entries.emplace_back(int(i), j, c);
					entries.emplace_back(j, int(i), c);
				}
			}
		}
		Eigen::SparseMatrix<float> A(n, n);
		A.setFromTriplets(entries.begin(), entries.end());
		return A;
	}
}
