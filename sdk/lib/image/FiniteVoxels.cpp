#include "sdk/lib/image/FiniteVoxels.h"

#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/core/ParallelSize.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	bool hasFiniteVoxel(const MemImage& image)
	{
		bool found = false;
		Utils::typeSwitch(image.type(), [&]<typename T>() {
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
		for (int i = 0; i < set.size(); ++i)
			if (const MemImage* mem = set.mem(i); mem && hasFiniteVoxel(*mem))
				return true;
		return false;
	}

	Eigen::Vector2d finiteRange(const MemImage& image, int channel)
	{
		Eigen::Vector2d range = Eigen::Vector2d::Zero();
		Utils::typeSwitch(image.type(), [&]<typename T>() {
			if constexpr (!std::is_floating_point_v<T>)
				range = image.range(channel);
			else
			{
				const T* data = static_cast<const TypedImage<T>&>(image).pointer();
				const long long n = (long long)image.elementCount();
				const long long step = channel < 0 ? 1 : image.channels();
				const long long first = channel < 0 ? 0 : channel;
				double lo = std::numeric_limits<double>::infinity(), hi = -lo;
#pragma omp parallel for reduction(min : lo) reduction(max : hi) schedule(static) if (n > kParallelElements)
				for (long long i = first; i < n; i += step)
					if (std::isfinite(data[i]))
					{
						lo = std::min(lo, double(data[i]));
						hi = std::max(hi, double(data[i]));
					}
				if (lo <= hi)
					range = {lo, hi};
			}
		});
		return range;
	}
}
