#pragma once
// One superpixel of a `SuperpixelsAlgorithm` result.

#include <Eigen/Core>

#include <vector>

namespace Quorvane
{
	struct Superpixel
	{
		/// Mean position in metric coordinates with the image centre at the origin: the voxel
		/// column c maps to (c + 0.5 - width / 2) * spacing_x, likewise rows and slices.
		Eigen::Vector3d center = Eigen::Vector3d::Zero();
		/// Mean stored value of each channel over the superpixel's voxels.
		std::vector<float> features;
		/// Standard deviation of each channel over the superpixel's voxels.
		std::vector<float> featuresStd;
		/// Number of voxels.
		int size = 0;
	};
}
