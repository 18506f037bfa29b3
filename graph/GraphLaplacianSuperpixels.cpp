/*
 * Builds the graph in a fixed order: computeSuperpixels supplies the map and the records,
 * buildAdjacency finds the touching pairs, buildLaplacian turns them into matrix entries and
 * generateSeeds splits the nodes into seeds and unknowns. A node's number is its value in
 * superpixelMap and its index in superpixels and in the matrix. generateVectorFromImage and
 * generateImageFromVector then translate between voxels and the vector of unknown nodes, so they
 * depend on the map and lists of the last generated graph. An unusable map or label image leaves
 * the matrix at 0 x 0.
 */
#include "graph/GraphLaplacianSuperpixels.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/SuperpixelsAlgorithm.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
#include <limits>

namespace Quorvane
{
	GraphLaplacianSuperpixels::GraphLaplacianSuperpixels() = default;

	// Defined here because the header only forward-declares SuperpixelsAlgorithm, and the
	// unique_ptr member needs the complete type to delete it.
	GraphLaplacianSuperpixels::~GraphLaplacianSuperpixels() = default;

	void GraphLaplacianSuperpixels::clearGraph()
	{
		superpixelMap.reset();
		superpixels.clear();
		laplacian.resize(0, 0);
		seedValues.clear();
		seedIndices.clear();
		unknownIndices.clear();
		unknownPosition.clear();
	}

	bool GraphLaplacianSuperpixels::computeSuperpixels(SharedImage& image)
	{
		superpixelsAlgorithm = std::make_unique<SuperpixelsAlgorithm>(&image);
		Properties settings;
		settings.setParam("Random indices", false);
		settings.setParam("Verbose", false);
		settings.setParam("Number of superpixels", superpixelsNumber.value);
		settings.setParam("Adaptiveness", superpixelsAdaptiveness.value);
		settings.setParam("Number of iterations", superpixelsIterations.value);
		superpixelsAlgorithm->configure(&settings);
		superpixelsAlgorithm->compute();
		OwningDataList output = superpixelsAlgorithm->takeOutput();
		std::unique_ptr<SharedImageSet> set = output.extractFirstImage(0, 0);
		// A missing set, a missing image and a wrong element type all end as a null map, so the
		// single check below covers every case.
		std::shared_ptr<MemImage> mem = set && set->get(-1) ? set->get(-1)->sharedMem() : nullptr;
		auto map = std::dynamic_pointer_cast<TypedImage<int>>(mem);
		if (!map)
		{
			// A graph of the previous level's map would not fit this level's images.
			QV_LOG(Log::Error, "", "Error in superpixels algorithm");
			clearGraph();
			return false;
		}
		superpixelMap = std::move(map);
		superpixels = superpixelsAlgorithm->superpixels();
		return true;
	}

	GraphLaplacianSuperpixels::Adjacency GraphLaplacianSuperpixels::buildAdjacency() const
	{
		const int n = int(superpixels.size());
		// size_t does not convert to a set, so the braces pick the count constructor: n empty
		// sets, one per node.
		Adjacency adjacency{size_t(n)};
		const int W = superpixelMap->width(), H = superpixelMap->height(), D = superpixelMap->slices();
		const int* map = superpixelMap->pointer();
		const size_t plane = size_t(W) * size_t(H);
		auto valid = [n](int v) { return v >= 0 && v < n; };
		for (int z = 0; z < D; ++z)
			for (int y = 0; y < H; ++y)
				for (int x = 0; x < W; ++x)
				{
					const size_t i = size_t(x) + size_t(W) * size_t(y) + plane * size_t(z);
					const int b = map[i];
					if (!valid(b))
						continue;
					// Looks only at the next voxel in x, y and z, so each face is visited once;
					// inserting both directions keeps the adjacency symmetric, and the sets absorb
					// repeated contacts.
					auto visit = [&](size_t j)
					{
						const int o = map[j];
						if (o != b && valid(o))
						{
							adjacency[size_t(b)].insert(o);
							adjacency[size_t(o)].insert(b);
						}
					};
					// Without the border tests, i + 1 at the end of a row would join voxels on
					// opposite sides of the image.
					if (x < W - 1)
						visit(i + 1);
					if (y < H - 1)
						visit(i + size_t(W));
					if (z < D - 1)
						visit(i + plane);
				}
		return adjacency;
	}

	void GraphLaplacianSuperpixels::buildLaplacian(const Adjacency& adjacency, const std::function<float(int, int)>& distance,
												   bool fromMinimum)
	{
		const int n = int(adjacency.size());
		size_t m = 0;
		for (const auto& neighbours : adjacency)
			m = std::max(m, neighbours.size());
		laplacian.resize(n, n);
		// Room for the largest neighbour count plus the diagonal: with at most 6 neighbours, 7
		// entries each. Inserting without this would keep moving entries.
		laplacian.reserve(Eigen::VectorXi::Constant(n, int(m) + 1));

		// The first pass finds the range of distances, which the weights of the second pass need;
		// b > a takes each undirected pair once, so distance must be symmetric.
		float dmin = std::numeric_limits<float>::max(), dmax = -std::numeric_limits<float>::max();
		for (int a = 0; a < n; ++a)
			for (int b : adjacency[size_t(a)])
				if (b > a)
				{
					const float d = distance(a, b);
					if (d < dmin)
						dmin = d;
					if (d > dmax)
						dmax = d;
				}
		// Neighbours that are all alike (dmax 0) would give an infinite scale and undefined
		// weights; they are then all joined with full weight.
		const float scale = dmax > 0.f ? dmax : 1e-5f;
		// With adaptiveness 2.5 and dmax 0.5, beta is 5, so without an offset the most different
		// pair weighs exp(-2.5), about 0.082. With dmin 0.1 as the offset it weighs exp(-2), about
		// 0.135, and the most similar pair about 1.
		const float beta = float(adaptiveness.value) / scale;
		const float offset = fromMinimum ? dmin : 0.f;
		for (int a = 0; a < n; ++a)
			for (int b : adjacency[size_t(a)])
				if (b > a)
				{
					// The added 1e-5 keeps touching superpixels connected even where the
					// exponential vanishes.
					const float w = std::exp(-(distance(a, b) - offset) * beta) + 1e-5f;
					laplacian.insert(a, b) = -w;
					laplacian.insert(b, a) = -w;
				}
		fillLaplacianDiagonal();
		laplacian.makeCompressed();
	}

	void GraphLaplacianSuperpixels::generateGraph(SharedImage& image, SharedImage& labels)
	{
		this->image = &image;
		this->labels = &labels;
		if (!computeSuperpixels(image))
			return;
		const int C = std::max(image.descriptor().channels, 1);
		const Adjacency adjacency = buildAdjacency();
		buildLaplacian(
			adjacency,
			[&](int a, int b)
			{
				const auto& fa = superpixels[size_t(a)].features;
				const auto& fb = superpixels[size_t(b)].features;
				float sum = 0.f;
				for (size_t c = 0; c < std::min(fa.size(), fb.size()); ++c)
					sum += std::fabs(fa[c] - fb[c]);
				return sum / float(C);
			},
			false);
		// The cast gives null for labels that are not 8-bit, which generateSeeds rejects through
		// matchesMap.
		generateSeeds(dynamic_cast<TypedImage<uint8_t>*>(labels.mem()));
	}

	bool GraphLaplacianSuperpixels::matchesMap(const MemImage* image) const
	{
		return superpixelMap && image && image->channels() == 1 && image->dimensions() == superpixelMap->dimensions();
	}

	void GraphLaplacianSuperpixels::generateSeeds(TypedImage<uint8_t>* labels)
	{
		if (!superpixelMap)
		{
			QV_LOG(Log::Error, "", "No superpixels map available");
			return;
		}
		seedValues.clear();
		seedIndices.clear();
		unknownIndices.clear();
		unknownPosition.clear();
		// The node count comes from the matrix, so buildLaplacian has to run first.
		const int n = int(laplacian.rows());
		if (!matchesMap(labels))
		{
			// Seeds read from another grid would be meaningless; the level is left unsolved.
			QV_LOG(Log::Error, "", "Problem with label image");
			laplacian.resize(0, 0);
			return;
		}
		std::vector<int> best(size_t(n), 0);
		const int* map = superpixelMap->pointer();
		const uint8_t* data = labels->pointer();
		const double scale = labels->scale(), shift = labels->shift();
		for (size_t j = 0, count = superpixelMap->elementCount(); j < count; ++j)
		{
			const int node = map[j];
			if (node < 0 || node >= n)
				continue;
			const int t = int(std::trunc(double(data[j]) / scale - shift));
			// Shifting by one makes 0 wrap to 255 and turns 255 into 254, so one comparison
			// rejects both while 1 to 254 pass.
			if (((t - 1) & 0xff) <= 253)
				best[size_t(node)] = std::max(best[size_t(node)], t);
		}
		const int L = int(activeLabel.value);
		for (int i = 0; i < n; ++i)
		{
			// With active label 1, a superpixel holding both 1 and 2 has best 2 and becomes a
			// background seed with value 0.
			if (best[size_t(i)] >= 1 && best[size_t(i)] <= 254)
			{
				seedValues.push_back(best[size_t(i)] == L ? 1.f : 0.f);
				seedIndices.push_back(size_t(i));
			}
			else
			{
				// The inverse of unknownIndices: if nodes 1 and 3 of 0 to 4 are seeds,
				// unknownIndices is {0, 2, 4} and unknownPosition[4] is 2.
				unknownPosition[i] = int(unknownIndices.size());
				unknownIndices.push_back(size_t(i));
			}
		}
	}

	void GraphLaplacianSuperpixels::generateImageFromVector(const Eigen::VectorXf& x, SharedImage& out) const
	{
		if (size_t(x.size()) != unknownIndices.size())
		{
			QV_LOG(Log::Warning, "", "Problem in vector size");
			return;
		}
		MemImage* mem = out.mem();
		if (!matchesMap(mem))
		{
			QV_LOG(Log::Error, "", "Problem with label image");
			return;
		}
		// Gathers one value per node, solved or seeded, before painting it onto all voxels of that
		// node.
		std::vector<float> value(superpixels.size(), 0.f);
		for (size_t k = 0; k < unknownIndices.size(); ++k)
			if (unknownIndices[k] < value.size())
				value[unknownIndices[k]] = x[Eigen::Index(k)];
		for (size_t k = 0; k < seedIndices.size(); ++k)
			if (seedIndices[k] < value.size())
				value[seedIndices[k]] = seedValues[k];

		auto* floats = dynamic_cast<TypedImage<float>*>(mem);
		auto* bytes = dynamic_cast<TypedImage<uint8_t>*>(mem);
		if (!floats && !bytes)
			return;
		// Results are written as stored values, so an earlier scale or shift would distort them.
		// Other element types have already returned with their image unchanged.
		mem->setScale(1.0);
		mem->setShift(0.0);
		const int* map = superpixelMap->pointer();
		const int n = int(value.size());
		// For active label 3 the bytes become 3 above 0.5 and 4 otherwise, a tie at exactly 0.5
		// included; voxels without a node keep their old value.
		const uint8_t object = uint8_t(activeLabel.value), background = uint8_t(activeLabel.value + 1);
		for (size_t i = 0, count = superpixelMap->elementCount(); i < count; ++i)
		{
			if (map[i] < 0 || map[i] >= n)
				continue;
			const float v = value[size_t(map[i])];
			if (floats)
				floats->pointer()[i] = v;
			else
				bytes->pointer()[i] = v > 0.5f ? object : background;
		}
		out.setDirtyMem();
	}

	Eigen::VectorXf GraphLaplacianSuperpixels::generateVectorFromImage(const SharedImage& image) const
	{
		// Sized to the unknowns before any check, so callers get a zero vector of the right length
		// on failure too.
		Eigen::VectorXf r = Eigen::VectorXf::Zero(Eigen::Index(unknownIndices.size()));
		if (!superpixelMap || !Image::compatible(image.img(), superpixelMap.get(), true, false, false))
		{
			QV_LOG(Log::Error, "", "[GraphLaplacianSuperpixels] Image is not compatible");
			return r;
		}
		if (!image.hasMem())
			return r;
		const MemImage* mem = image.mem();
		const int* map = superpixelMap->pointer();
		const size_t count = std::min(superpixelMap->elementCount(), mem->elementCount());
		for (size_t i = 0; i < count; ++i)
		{
			// Voxels of seeds or without a node have no entry here. Each further voxel of a node
			// overwrites the value, so the last one in storage order counts; nothing is averaged.
			auto it = unknownPosition.find(map[i]);
			if (it != unknownPosition.end())
				r[it->second] = float(mem->valueAt(i));
		}
		return r;
	}
}
