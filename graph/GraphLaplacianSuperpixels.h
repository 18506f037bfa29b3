#pragma once
// Random-walker graph over superpixels: one node per superpixel, edges between superpixels whose
// voxels touch across a face, weighted by how much their per-channel means differ. A superpixel
// takes the largest label among its voxels (0 and 255 aside): L makes an object seed, any other
// label a background seed, none leaves it unknown.

#include "graph/GraphLaplacian.h"
#include "sdk/lib/processing/Superpixel.h"

#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

namespace Quorvane
{
	class MemImage;
	class SuperpixelsAlgorithm;
	template <typename T>
	class TypedImage;

	class GraphLaplacianSuperpixels : public GraphLaplacian
	{
	public:
		GraphLaplacianSuperpixels();
		~GraphLaplacianSuperpixels() override;

		void generateGraph(SharedImage& image, SharedImage& labels) override;
		void generateImageFromVector(const Eigen::VectorXf& x, SharedImage& out) const override;
		Eigen::VectorXf generateVectorFromImage(const SharedImage& image) const override;

		/// Fills the seed and unknown lists from a label image of the map's grid.
		void generateSeeds(TypedImage<uint8_t>* labels);

		Parameter<int> superpixelsNumber{"Superpixels Number", 5000, this};
		Parameter<double> superpixelsAdaptiveness{"Superpixels Adaptiveness", 2.5, this};
		Parameter<int> superpixelsIterations{"Superpixels Iterations", 5, this};

		std::unique_ptr<SuperpixelsAlgorithm> superpixelsAlgorithm;
		std::shared_ptr<TypedImage<int>> superpixelMap;
		std::vector<Superpixel> superpixels;
		std::unordered_map<int, int> unknownPosition;

	protected:
		using Adjacency = std::vector<std::set<int>>;

		/// Runs the superpixel algorithm and takes its map and records; false (graph emptied) on failure.
		bool computeSuperpixels(SharedImage& image);
		Adjacency buildAdjacency() const;
		/// Reserves the columns, lets `distance(a, b)` weigh each pair as exp(-beta (d - offset)) +
		/// 1e-5 with beta = adaptiveness / dmax, and fills the diagonal.
		void buildLaplacian(const Adjacency& adjacency, const std::function<float(int, int)>& distance, bool fromMinimum);
		/// Whether the map covers exactly the voxels of `image` in one channel.
		bool matchesMap(const MemImage* image) const;
		/// Empties the graph so that no level is solved on a stale or missing map.
		void clearGraph();
	};
}
