#pragma once
// Neighbourhood filters on CPU images.

#include <memory>

namespace Quorvane
{
	class MemImage;
	class Progress;

	namespace Filters
	{
		/// Mean over a box of sizeX x sizeY x sizeZ voxels centred on each voxel (an even size
		/// reaches one voxel further towards lower coordinates), per channel; the box is cut at
		/// the image border. Sizes below 2 leave that axis alone. The result has the input's
		/// element type and geometry (integers rounded to nearest); null without memory. A NaN or
		/// infinite value reaches only the means of the boxes that hold it, as in a direct sum.
		/// A step of `progress` (may be null) per pass over the voxels: the copy, each axis, the result.
		std::unique_ptr<MemImage> boxFilter3d(const MemImage& image, int sizeX, int sizeY, int sizeZ,
											  Progress* progress = nullptr);
	}
}
