#pragma once
// Moving between a volume and its stack of 2D slices along one axis. Slice k along axis 2 holds
// pixel (x, y) of slice z = k; along axis 1, pixel (x, z) of row y = k; along axis 0, pixel (y, z)
// of column x = k. The slices carry the in-plane spacing of the two remaining axes.

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class MemImage;

	namespace SliceStack
	{
		/// The in-plane axes (first, second) of slices along `axis`.
		Eigen::Vector2i planeAxes(int axis);
		/// Every slice of `volume` along `axis` (0, 1 or 2); empty for another axis or when memory fails.
		std::vector<std::unique_ptr<MemImage>> extract(const MemImage& volume, int axis);
		/// The volume whose slices along `axis` are `slices` (all of one size and element type);
		/// `sliceSpacing` > 0 sets the spacing across the slices, otherwise it is 1. Null when the
		/// slices do not fit together.
		std::unique_ptr<MemImage> combine(const std::vector<const MemImage*>& slices, int axis, double sliceSpacing);
	}
}
