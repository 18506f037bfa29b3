#pragma once
// The parts of a box of a label frame that a label encloses, found on runs of pixels: each row of
// the box is cut into maximal runs of pixels other than the label, the runs are joined into
// connected components, and the components with no run on the box border are enclosed. Working on
// runs instead of pixels keeps the labelling small and free of per-pixel stacks.
//
// Pixels are neighbours when they differ by one along x or y in one slice, or, in a volume, by one
// along z together with one along x or y (the pixel straight above or below is not a neighbour).

#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Quorvane::Seg
{
	struct EnclosedRun
	{
		/// Element index of the run's first pixel in the frame.
		size_t start = 0;
		int length = 0;
	};

	/// The enclosed runs within the inclusive box lo … hi of `frame` for `label`, in row order. None,
	/// with an error in the log, for a box of 2^32 runs or more.
	std::vector<EnclosedRun> enclosedRuns(const TypedImage<std::uint8_t>& frame, std::uint8_t label, const Eigen::Vector3i& lo,
										  const Eigen::Vector3i& hi);
}
