#pragma once
// The weighted graph of one image for the random walker: its Laplacian D - W over all nodes,
// the seed nodes with their values (1 object, 0 background) and the unknown nodes. Builders
// derive from it; the multi-level solve drives them through the three virtual operations.

#include "sdk/core/Configurable.h"
#include "sdk/core/Parameter.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstddef>
#include <vector>

namespace Quorvane
{
	class Progress;
	class SharedImage;

	class GraphLaplacian : public Configurable
	{
	public:
		GraphLaplacian();
		~GraphLaplacian() override;

		/// Fills `laplacian` and the seed and unknown lists for these two images of one grid.
		virtual void generateGraph(SharedImage& image, SharedImage& labels) = 0;
		/// Where the builds report their passes over the grid (may be null).
		void setBuildProgress(Progress* progress) { m_buildProgress = progress; }
		/// Writes x (indexed like `unknownIndices`) and the seed values into `out`.
		virtual void generateImageFromVector(const Eigen::VectorXf& x, SharedImage& out) const = 0;
		/// The values of `img` at the unknown nodes, in the order of `unknownIndices`.
		virtual Eigen::VectorXf generateVectorFromImage(const SharedImage& img) const = 0;

		/// exp(-(|difference| - offset) * beta) + epsilon, in single precision.
		static float computeEdgeWeight(float difference, float beta, float offset, float epsilon);
		/// Inserts every diagonal entry as minus the sum of its column; no diagonal entry may exist yet.
		void fillLaplacianDiagonal();
		/// The seed value of every node of the Laplacian, NaN at the unknowns (0 at a node in
		/// neither list). Call on a consistent graph.
		Eigen::VectorXf seedValuePerNode() const;

		/// Whether `laplacian` and the node lists describe one graph: every node is in exactly one
		/// list's range of the matrix. A level whose build failed is not consistent and must not be solved.
		bool isConsistent() const;

		Parameter<unsigned short> activeLabel{"Active Label", 1, this};
		Parameter<double> adaptiveness{"Adaptiveness", 100.0, this};

		SharedImage* image = nullptr;
		SharedImage* labels = nullptr;
		Eigen::SparseMatrix<float, Eigen::ColMajor, int> laplacian;
		std::vector<float> seedValues;
		std::vector<size_t> seedIndices;
		std::vector<size_t> unknownIndices;

	protected:
		Progress* m_buildProgress = nullptr;
	};
}
