/*
 * Works out the device strategy and merged descriptors of nodes from descriptors alone, without
 * touching pixel data.
 */
#include "imagemath/ExprSupport.h"

#include <algorithm>

namespace Quorvane::ImageMath::internal
{
	int leafDeviceStrategy(const ImageDescriptor& descriptor)
	{
		const PixelType type = descriptor.pixelType;
		if (type == PixelType::Int || type == PixelType::UInt || type == PixelType::Double)
			return 0;
		// Inner nodes take the smallest strategy, so a 0 here outweighs any 2.
		return descriptor.channels > 4 ? 0 : 2;
	}

	ImageDescriptor scalarDescriptor(PixelType type)
	{
		return ImageDescriptor(type, 1, 1, 1, 1);
	}

	ImageDescriptor combineImageDescriptors(std::span<const ImageDescriptor> descriptors)
	{
		if (descriptors.empty())
			return {};
		auto largest =
		    std::max_element(descriptors.begin(), descriptors.end(),
		                     [](const ImageDescriptor& a, const ImageDescriptor& b) { return a.size() < b.size(); });
		// Everything but the channel count comes from this operand: a one-channel 100 x 100 image
		// and a four-channel constant give 100 x 100 with four channels.
		ImageDescriptor result = *largest;
		for (const ImageDescriptor& d : descriptors)
			result.channels = std::max(result.channels, d.channels);
		return result;
	}
} // namespace Quorvane::ImageMath::internal
