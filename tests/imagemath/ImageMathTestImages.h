#pragma once
// Small frames and image sets for the image-math tests.

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <memory>
#include <vector>

namespace Quorvane::ImageMathTest
{
	/// A zero frame of 4 × 3 × 2 voxels.
	inline std::shared_ptr<SharedImage> frame(PixelType type, int channels = 1)
	{
		return std::make_shared<SharedImage>(ImageDescriptor(type, 4, 3, 2, channels));
	}

	/// An image set of `count` zero frames of one type.
	inline std::unique_ptr<SharedImageSet> imageSet(PixelType type, int count, int channels = 1)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (int i = 0; i < count; ++i)
			set->add(frame(type, channels));
		return set;
	}

	/// Every element type with a typed form.
	inline const std::vector<PixelType> elementTypes = {PixelType::Byte,   PixelType::UByte, PixelType::Short,
	                                                    PixelType::UShort, PixelType::Int,   PixelType::UInt,
	                                                    PixelType::Float,  PixelType::Double};
} // namespace Quorvane::ImageMathTest
