#pragma once
// Value ranges and histograms of an image set's frames, computed from the CPU images on request.
// Frame index −1 is the focused frame. NaN and infinite values are no intensity: ranges and
// histograms leave them out.

#include "sdk/lib/data/DataComponent.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class HistogramDataComponent : public DataComponent<HistogramDataComponent>
	{
	public:
		explicit HistogramDataComponent(const SharedImageSet* set = nullptr);
		bool operator==(const HistogramDataComponent& other) const { return m_set == other.m_set; }

		std::string id() const override { return "HistogramDataComponent"; }

		/// Buckets of the finest histogram of a floating-point image: a tenth of it (the usual
		/// under-sampling of histogram analyses) still resolves the valleys between classes.
		static constexpr int kFloatBuckets = 4096;

		/// Smallest and largest finite stored value of a frame (all channels); (0, 0) without one.
		Eigen::Vector2d minmax(int frame = -1) const;
		/// The same range in true values (stored / scale − shift).
		Eigen::Vector2d minmaxOriginal(int frame = -1) const;
		/// Finest useful bucket count of a channel: one bucket per integer value of an integer
		/// image (at most 65536), kFloatBuckets for floating-point images; 0 without a frame.
		int maxNumBuckets(int channel = 0, int frame = -1) const;
		/// Histogram of one channel over the stored-value `range` in `buckets` equal bins (the
		/// maximum counts in the last): a 1-row float image of counts. Empty for no buckets, no
		/// frame, an invalid channel or an empty or infinite range.
		std::shared_ptr<SharedImage> derivedHistogram(int channel, int buckets, const Eigen::Vector2d& range,
													  int frame = -1) const;

	private:
		const SharedImageSet* m_set;
	};
}
