#include "sdk/lib/data/HistogramDataComponent.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	namespace
	{
		std::shared_ptr<MemImage> frameImage(const SharedImageSet* set, int frame)
		{
			const SharedImage* image = set ? set->get(frame) : nullptr;
			return image ? image->sharedMem() : nullptr;
		}
	}

	HistogramDataComponent::HistogramDataComponent(const SharedImageSet* set)
		: m_set(set)
	{
	}

	Eigen::Vector2d HistogramDataComponent::minmax(int frame) const
	{
		auto image = frameImage(m_set, frame);
		return image ? finiteRange(*image, -1) : Eigen::Vector2d::Zero();
	}

	Eigen::Vector2d HistogramDataComponent::minmaxOriginal(int frame) const
	{
		auto image = frameImage(m_set, frame);
		if (!image)
			return Eigen::Vector2d::Zero();
		const Eigen::Vector2d stored = finiteRange(*image, -1);
		const double a = image->descriptor().storageToOriginal(stored[0]);
		const double b = image->descriptor().storageToOriginal(stored[1]);
		return {std::min(a, b), std::max(a, b)};
	}

	int HistogramDataComponent::maxNumBuckets(int channel, int frame) const
	{
		auto image = frameImage(m_set, frame);
		if (!image || channel < 0 || channel >= image->channels())
			return 0;
		if (!Utils::isIntegralPixelType(image->type()))
			return kFloatBuckets;
		const Eigen::Vector2d r = image->range(channel);
		return int(std::min(r[1] - r[0] + 1.0, 65536.0));
	}

	std::shared_ptr<SharedImage> HistogramDataComponent::derivedHistogram(int channel, int buckets,
																		  const Eigen::Vector2d& range, int frame) const
	{
		auto image = frameImage(m_set, frame);
		if (!image || buckets <= 0 || channel < 0 || channel >= image->channels() || !(range[1] > range[0]) ||
			!std::isfinite(range[1] - range[0]))
			return nullptr;
		auto counts = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, buckets, 1, 1, 1));
		if (!counts)
			return nullptr;
		float* bins = counts->pointer();
		const double factor = buckets / (range[1] - range[0]);
		const size_t channels = size_t(image->channels());
		Utils::typeSwitch(image->type(), [&]<typename T>() {
			const T* data = static_cast<const TypedImage<T>&>(*image).pointer();
			const size_t n = image->elementCount();
			for (size_t k = size_t(channel); k < n; k += channels)
			{
				// NaN and infinities lie in no finite range and are skipped.
				const double v = double(data[k]);
				if (!(v >= range[0] && v <= range[1]))
					continue;
				bins[std::min(int((v - range[0]) * factor), buckets - 1)] += 1.0f;
			}
		});
		return std::make_shared<SharedImage>(std::move(counts));
	}
}
