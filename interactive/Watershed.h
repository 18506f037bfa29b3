#pragma once
// Seeded watershed flooding of an unsigned 8-bit image. Labels 1 to 253 of a seed image grow over
// the source image inside a box, always across the weakest contrast edge first (a 256-level bucket
// queue, first in first out within a level). Voxels where two labels meet become watershed
// voxels (255) during the flood and afterwards take the label of their least contrasting
// labelled neighbour. 254 marks queued voxels during a run.

#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane
{
	class Progress;
}

namespace Quorvane::Watershed
{
	/// One queue entry; index 0 stands for "no node".
	struct WSNode
	{
		uint32_t next;
		uint32_t voxel;
	};

	/// Floods `seeds` in place over `source` (whose width, height, depth and channels decide)
	/// inside the inclusive box lo..hi; equal corners mean the whole image. The flood never enters
	/// the box's faces: their unlabelled voxels are barriers during the run (and take the leftover
	/// rule after it), their seeds keep their labels and flood the interior. False when the progress task was cancelled (the seeds are then partial), or
	/// when the image holds 2^32 voxels or more (nothing is changed).
	bool run(const TypedImage<unsigned char>& source, TypedImage<unsigned char>& seeds, Progress* progress,
			 Eigen::Vector3i lo, Eigen::Vector3i hi);

	/// The image mapped to 8 bits through a display window and level in true values: values up to
	/// level − window/2 give 0, from level + window/2 on 255, NaN 255. Null for an unknown type.
	std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevel(const MemImage& image, double window,
																		  double level);

	template <typename T>
	std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<T>& image,
																			   double window, double level);

	/// Whether the seed image holds at least two different labels (1 to 253).
	bool seedsValid(const TypedImage<unsigned char>& seeds);

	/// Grows the node pool by half (at least to 128 nodes) and returns the first new node, the
	/// head of a chain of free nodes that ends with next = 0.
	uint32_t allocWSNodes(std::vector<WSNode>& pool);
}
