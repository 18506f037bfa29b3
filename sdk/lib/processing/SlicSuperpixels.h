#pragma once
// SLIC superpixels (simple linear iterative clustering) on a 2D or 3D grid of one or more
// channels: centres start on a regular grid, every voxel joins the nearest centre of the nearby
// grid cells under a distance mixing value and position, centres move to their voxels' means,
// and at the end small disconnected pieces are merged into a neighbour. The result is
// deterministic: the same input always gives the same map.

#include "sdk/lib/processing/Superpixel.h"

#include <array>
#include <vector>

namespace Quorvane
{
	class SlicSuperpixels
	{
	public:
		struct Settings
		{
			/// Number of superpixels aimed at (the grid of starting centres).
			int count = 5000;
			/// Weight of value differences against spatial distance: with values scaled to the
			/// range 0..1, a difference of 1 / adaptiveness costs as much as one grid step.
			double adaptiveness = 2.5;
			int iterations = 5;
			/// Shuffle the superpixel indices (with a fixed seed) instead of numbering them in scan order.
			bool randomIndices = false;
		};

		/// `values` holds width * height * depth * channels elements, channel-interleaved, x fastest.
		/// Fills `map` (one index per voxel, 0 .. n - 1) and returns the n records in index order.
		static std::vector<Superpixel> compute(const std::vector<float>& values, std::array<int, 3> size, int channels,
											   const Eigen::Vector3d& spacing, const Settings& settings,
											   std::vector<int>& map);
	};
}
