#pragma once
// A mask of the voxels of an image whose value exceeds a threshold in any channel: the area a
// detector exposed, for instance, on a frame whose unexposed border is black. The decision is
// taken when the mask is built, so the image need not outlive it.

#include "sdk/lib/image/Mask.h"

#include <Eigen/Core>

#include <vector>

namespace Quorvane
{
	class MemImage;

	class IntensityMask : public Mask
	{
	public:
		/// Inside: voxels of `image` with a stored value above `threshold` in at least one channel.
		IntensityMask(const MemImage& image, double threshold);

		bool isCompatible(const SharedImage& image) const override;

	protected:
		void writeMaskImage(const SharedImage& image, TypedImage<std::uint8_t>& out) const override;

	private:
		Eigen::Vector3i m_dimensions;
		std::vector<std::uint8_t> m_inside;
	};
}
