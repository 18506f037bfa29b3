/*
 * Makes a mask explicit in a fixed order: check that it fits, allocate a zeroed byte image on the
 * frame's grid, then let the subclass fill it through writeMaskImage.
 */
#include "sdk/lib/image/Mask.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane
{
	std::unique_ptr<TypedImage<std::uint8_t>> Mask::createExplicitMask(const SharedImage& image) const
	{
		if (!isCompatible(image))
		{
			QV_LOG(Log::Error, "Mask", "The mask does not fit the frame it is made explicit for");
			return nullptr;
		}
		ImageDescriptor descriptor = image.descriptor();
		descriptor.pixelType = PixelType::UByte;
		// Reduces the channels to one, whatever the frame has.
		descriptor.setDimensions(descriptor.dimensions(), 1);
		descriptor.shift = 0.0;
		descriptor.scale = 1.0;
		auto explicitMask = TypedImage<std::uint8_t>::zeros(descriptor);
		if (explicitMask)
			writeMaskImage(image, *explicitMask);
		return explicitMask;
	}
}
