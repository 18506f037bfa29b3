#pragma once
// Whether an image carries any finite value: an image of NaN and infinities alone holds nothing
// an algorithm can segment, measure or cluster, so algorithms refuse it up front instead of
// returning an empty result as if it were one.

#include <cstddef>

namespace Quorvane
{
	class MemImage;
	class SharedImageSet;

	/// True when at least one element of `image` is finite (always true for integer types).
	bool hasFiniteVoxel(const MemImage& image);
	/// True when at least one frame of `set` has a finite element; false for an empty set.
	bool hasFiniteVoxel(const SharedImageSet& set);
	/// How many elements of `image` are NaN or infinite (always 0 for integer types).
	size_t nonFiniteCount(const MemImage& image);

	/// The message algorithms log when they refuse such an image.
	inline constexpr const char* kNoFiniteVoxelMessage = "the image has no finite voxel (every value is NaN or infinite)";
}
