#include "labelmap/LargeLabelImage.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr size_t largeLabelImageHugePage = size_t(2) << 20;
	}

	std::unique_ptr<void, void (*)(void*)> allocateLargeBuffer(size_t bytes)
	{
		if (bytes < 2 * largeLabelImageHugePage)
			return {std::malloc(std::max<size_t>(bytes, 1)), std::free};
		const size_t rounded = (bytes + largeLabelImageHugePage - 1) / largeLabelImageHugePage * largeLabelImageHugePage;
		void* data = std::aligned_alloc(largeLabelImageHugePage, rounded);
		// Advice only: without huge pages the buffer keeps ordinary ones.
		adviseHugePages(data, rounded);
		return {data, std::free};
	}

	std::unique_ptr<TypedImage<std::uint8_t>> createLargeLabelImage(const ImageDescriptor& descriptor)
	{
		ImageDescriptor desc = descriptor;
		desc.pixelType = PixelType::UByte;
		const size_t bytes = desc.byteSize();
		if (!desc.isValid() || bytes < 2 * largeLabelImageHugePage)
			return TypedImage<std::uint8_t>::create(desc);
		auto buffer = allocateLargeBuffer(bytes);
		if (!buffer)
		{
			QV_LOG(Log::Error, "Seg.LargeLabelImage", "Out of memory for an image of " + desc.toString());
			return nullptr;
		}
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
