#pragma once
// A symmetric matrix over the nodes of a regular grid (x fastest, then y, then z) whose rows couple
// a node only with its face neighbours, the nodes one step away along an axis: the pattern of a
// pixel graph's Laplacian. It holds four values per node (the diagonal and the coupling towards
// the next node along each axis) instead of up to seven entries with their indices, so a product
// reads about a third of the memory of the compressed matrix.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <array>

namespace Quorvane
{
	class GridStencilMatrix
	{
	public:
		GridStencilMatrix() = default;
		/// A zero matrix over a width x height x slices grid; sizes below 1 count as 1.
		GridStencilMatrix(int width, int height, int slices);

		Eigen::Index size() const { return m_diagonal.size(); }
		int dimension(int axis) const { return m_dimensions[size_t(axis)]; }
		/// Index distance of one step along `axis`, 0 along an axis of one node (it has no couplings).
		Eigen::Index step(int axis) const { return m_steps[size_t(axis)]; }
		/// The largest step: how far beyond [0, size()) a product reads its vector.
		Eigen::Index halo() const { return m_halo; }

		/// Entry (i, i).
		float& diagonal(Eigen::Index i) { return m_diagonal[i]; }
		float diagonal(Eigen::Index i) const { return m_diagonal[i]; }
		/// Entry (i, i + step(axis)), equal to (i + step(axis), i). It must stay 0 where node i is
		/// the last along the axis, and along an axis of one node.
		float& coupling(int axis, Eigen::Index i) { return m_couplings[size_t(axis)][m_halo + i]; }
		float coupling(int axis, Eigen::Index i) const { return m_couplings[size_t(axis)][m_halo + i]; }

		/// Pointers for the products: the diagonal, and per axis the couplings, readable from
		/// index -halo() on (zeros before node 0).
		const float* diagonalData() const { return m_diagonal.data(); }
		const float* couplingData(int axis) const { return m_couplings[size_t(axis)].data() + m_halo; }

		/// Row i times v; v is read from v[i - halo()] to v[i + halo()].
		float rowProduct(const float* v, Eigen::Index i) const;

		Eigen::VectorXf operator*(const Eigen::VectorXf& v) const;
		/// The same matrix in compressed columns.
		Eigen::SparseMatrix<float> toSparse() const;

	private:
		std::array<int, 3> m_dimensions{1, 1, 1};
		std::array<Eigen::Index, 3> m_steps{0, 0, 0};
		Eigen::Index m_halo = 0;
		Eigen::VectorXf m_diagonal;
		std::array<Eigen::VectorXf, 3> m_couplings;
	};

	inline float GridStencilMatrix::rowProduct(const float* v, Eigen::Index i) const
	{
		float sum = m_diagonal[i] * v[i];
		for (size_t a = 0; a < 3; ++a)
		{
			const float* c = m_couplings[a].data() + m_halo;
			const Eigen::Index s = m_steps[a];
			sum += c[i] * v[i + s] + c[i - s] * v[i - s];
		}
		return sum;
	}
}
