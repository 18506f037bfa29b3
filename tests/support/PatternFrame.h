#pragma once
// A frame of pseudo-random bytes (a fixed linear congruential sequence from `seed`), for tests
// that write images and compare what they read back.

#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImage.h"

#include <cstddef>
#include <memory>

namespace TestSupport
{
	inline std::shared_ptr<Quorvane::SharedImage> patternFrame(const Quorvane::ImageDescriptor& desc, unsigned seed)
	{
		auto mem = Quorvane::MemImage::create(desc);
		auto* bytes = static_cast<unsigned char*>(mem->pointer());
		for (std::size_t i = 0; i < mem->byteSize(); ++i)
		{
			seed = seed * 1103515245u + 12345u;
			bytes[i] = static_cast<unsigned char>(seed >> 16);
		}
		return std::make_shared<Quorvane::SharedImage>(std::move(mem));
	}
}
