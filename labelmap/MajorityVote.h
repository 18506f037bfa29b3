#pragma once
// Majority vote of a binary label scratch image over a box window, restricted to a box of voxels.
// The window counts come from running sums along x, then y, then z (each pass a sliding sum over
// whole rows or slices), so the cost per voxel does not grow with the window.

#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>

namespace Quorvane::Seg
{
	/// Every voxel of the inclusive box lo … hi of `scratch` becomes 255 when more than `threshold`
	/// of the nonzero voxels in its window (x ± radius.x, y ± radius.y, z ± radius.z, coordinates
	/// clamped to the image) are nonzero, else 0. Voxels outside the box keep their values. The
	/// votes read the values from before the call. False (nothing changed) when memory runs out.
	bool majorityVote(TypedImage<std::uint8_t>& scratch, const Eigen::Vector3i& lo, const Eigen::Vector3i& hi,
					  const Eigen::Vector3i& radius, long long threshold);
}
