/*
 * Allocates 8-bit label images, taking the ordinary image allocation for small ones and a
 * huge-page buffer from two huge pages upwards; cloning makes the same choice and then copies the
 * voxels.
 */
#include "labelmap/LargeLabelImage.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/Log.h"

#include <cstdlib>
#include <cstring>

namespace Quorvane::Seg
{
	std::unique_ptr<TypedImage<std::uint8_t>> createLargeLabelImage(const ImageDescriptor& descriptor)
	{
		ImageDescriptor desc = descriptor;
		desc.pixelType = PixelType::UByte;
		const size_t bytes = desc.byteSize();
		if (!desc.isValid() || bytes < 2 * kHugePageBytes)
			return TypedImage<std::uint8_t>::create(desc);
		auto buffer = allocateLargeBuffer(bytes);
		if (!buffer)
		{
			QV_LOG(Log::Error, "Seg.LargeLabelImage", "Out of memory for an image of " + desc.toString());
			return nullptr;
		}
		// Ownership of the released buffer passes to the image, whose deleter frees it. The
		// downcast relies on the pixel type having been set to UByte above.
		auto image = MemImage::wrap(desc, buffer.release(), [](void* p) { std::free(p); });
		return std::unique_ptr<TypedImage<std::uint8_t>>(static_cast<TypedImage<std::uint8_t>*>(image.release()));
	}

	std::unique_ptr<TypedImage<std::uint8_t>> cloneLargeLabelImage(const TypedImage<std::uint8_t>& image)
	{
		auto copy = createLargeLabelImage(image.descriptor());
		if (copy)
			std::memcpy(copy->pointer(), image.pointer(), image.byteSize());
		return copy;
	}
}
