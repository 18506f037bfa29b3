/*
 * Looks for NaN and infinities in pixel buffers, with typeSwitch supplying the element type.
 * Integer types cannot hold such values and are answered without reading a pixel. The overload for
 * sets asks the one for images frame by frame.
 */
#include "sdk/lib/image/FiniteVoxels.h"

#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <cmath>
#include <type_traits>

namespace Quorvane
{
	bool hasFiniteVoxel(const MemImage& image)
	{
		bool found = false;
		Utils::typeSwitch(image.type(), [&]<typename T>() {
			// An integer image without elements still counts as having no finite voxel.
			if constexpr (!std::is_floating_point_v<T>)
				found = image.elementCount() > 0;
			else
			{
				// Stops at the first finite value: a real image answers at once.
				const T* data = static_cast<const T*>(image.pointer());
				const size_t n = image.elementCount();
				for (size_t i = 0; i < n && !found; ++i)
					found = std::isfinite(data[i]);
			}
		});
		return found;
	}

	size_t nonFiniteCount(const MemImage& image)
	{
		size_t count = 0;
		Utils::typeSwitch(image.type(), [&]<typename T>() {
			if constexpr (std::is_floating_point_v<T>)
			{
				const T* data = static_cast<const T*>(image.pointer());
				for (size_t i = 0, n = image.elementCount(); i < n; ++i)
					count += !std::isfinite(data[i]);
			}
		});
		return count;
	}

	bool hasFiniteVoxel(const SharedImageSet& set)
	{
		// Frames without pixel data are skipped, not treated as an error.
		for (int i = 0; i < set.size(); ++i)
			if (const MemImage* mem = set.mem(i); mem && hasFiniteVoxel(*mem))
				return true;
		return false;
	}
}
