#pragma once
// Resampling of image sets between grids for the models: onto another set's grid, or onto a
// grid of given size covering the same extent (same matrices, spacing scaled).

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class Progress;
	class SharedImageSet;
}

namespace Quorvane::ML
{
	/// `input` sampled trilinearly onto the frames of `reference` (float true values); null on
	/// failure. The work reports on `progress` (may be null) as ResampleToInputOperation weighs it.
	std::unique_ptr<SharedImageSet> resampleOnto(const SharedImageSet& input, const SharedImageSet& reference,
												  Progress* progress = nullptr);
	/// A set of frames of `size` voxels covering each frame's extent, without pixels to read.
	std::unique_ptr<SharedImageSet> gridOfSize(const SharedImageSet& input, const Eigen::Vector3i& size);
}
