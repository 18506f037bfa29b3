#include "sdk/lib/data/HistogramDataComponent.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace Quorvane
{
	namespace
	{
		std::shared_ptr<MemImage> frameImage(const SharedImageSet* set, int frame)
		{
			const SharedImage* image = set ? set->get(frame) : nullptr;
			return image ? image->sharedMem() : nullptr;
		}

		// How many finite values one channel holds, counted up to `enough`, and how many distinct
		// ones, counted up to `cap` among at most about a million elements spread evenly over the
		// channel: rare values do not shape a histogram, and a large volume is not read twice.
		std::pair<size_t, size_t> finiteAndDistinctValues(const MemImage& image, int channel, size_t enough, size_t cap)
		{
			constexpr size_t sampled = size_t(1) << 20;
			size_t finite = 0;
			std::unordered_set<double> distinct;
			Utils::typeSwitch(image.type(), [&]<typename T>() {
				const T* data = static_cast<const TypedImage<T>&>(image).pointer() + channel;
				const size_t step = size_t(image.channels());
				const size_t count = (image.elementCount() - size_t(channel) + step - 1) / step;
				for (size_t k = 0; k < count && finite < enough; ++k)
					finite += std::isfinite(double(data[k * step]));
				const size_t stride = std::max<size_t>(1, count / sampled);
				for (size_t k = 0; k < count && distinct.size() < cap; k += stride)
					if (const double v = double(data[k * step]); std::isfinite(v))
						distinct.insert(v);
			});
			return {finite, distinct.size()};
		}
	}

	HistogramDataComponent::HistogramDataComponent(const SharedImageSet* set)
		: m_set(set)
	{
	}

	Eigen::Vector2d HistogramDataComponent::minmax(int frame) const
	{
		auto image = frameImage(m_set, frame);
		return image ? ImageProcessing::finiteValueRange(*image) : Eigen::Vector2d::Zero();
	}

	Eigen::Vector2d HistogramDataComponent::minmaxOriginal(int frame) const
	{
		auto image = frameImage(m_set, frame);
		if (!image)
			return Eigen::Vector2d::Zero();
		const Eigen::Vector2d stored = ImageProcessing::finiteValueRange(*image);
		const double a = image->descriptor().storageToOriginal(stored[0]);
		const double b = image->descriptor().storageToOriginal(stored[1]);
		return {std::min(a, b), std::max(a, b)};
	}

	int HistogramDataComponent::maxNumBuckets(int channel, int frame) const
	{
		auto image = frameImage(m_set, frame);
		if (!image || channel < 0 || channel >= image->channels())
			return 0;
		const size_t cap = kFloatBuckets / kUsualUnderSampling + 1;
		const auto [finite, distinct] = finiteAndDistinctValues(*image, channel, size_t(kFloatBuckets), cap);
		const size_t perValue = kUsualUnderSampling * std::max(distinct, kLeastDistinctValues);
		return int(std::min({size_t(kFloatBuckets), finite, perValue}));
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
		// The bins follow the true values, so that a negative scale (which stores them the other
		// way round) and any shift give the same histogram as the true values stored as they are.
		const ImageDescriptor desc = image->descriptor();
		const double a = desc.storageToOriginal(range[0]), b = desc.storageToOriginal(range[1]);
		const double low = std::min(a, b), high = std::max(a, b);
		if (!(high > low) || !std::isfinite(high - low))
			return nullptr;
		const double factor = buckets / (high - low);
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
				const double t = std::clamp(desc.storageToOriginal(v), low, high);
				bins[std::min(int((t - low) * factor), buckets - 1)] += 1.0f;
			}
		});
		return std::make_shared<SharedImage>(std::move(counts));
	}
}
