#pragma once
// Small image sets for the classification tests.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <functional>
#include <memory>

namespace Quorvane::Testing
{
	/// A one-frame set of element type T with `channels` channels; value(x, y, z, c) fills it.
	template <typename T>
	std::unique_ptr<SharedImageSet> makeSet(int w, int h, int d, int channels,
											const std::function<double(int, int, int, int)>& value,
											Data::Modality modality = Data::NONE)
	{
		auto image = TypedImage<T>::create(ImageDescriptor(Utils::pixelTypeId<T>(), w, h, d, channels));
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					for (int c = 0; c < channels; ++c)
						image->setValue(value(x, y, z, c), x, y, z, c);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(modality);
		return set;
	}

	/// Dice overlap of the voxels equal to `label` in two one-channel images.
	inline double dice(const MemImage& a, const MemImage& b, double label)
	{
		double both = 0.0, inA = 0.0, inB = 0.0;
		for (size_t i = 0; i < a.elementCount(); ++i)
		{
			const bool x = a.valueAt(i) == label, y = b.valueAt(i) == label;
			both += x && y;
			inA += x;
			inB += y;
		}
		return inA + inB > 0 ? 2.0 * both / (inA + inB) : 1.0;
	}
}
