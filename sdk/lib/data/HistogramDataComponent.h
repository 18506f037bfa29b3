#pragma once
// Value ranges and histograms of an image set's frames, computed from the CPU images on request.
// Frame index −1 is the focused frame. NaN and infinite values are no intensity: ranges and
// histograms leave them out.

#include "sdk/lib/data/DataComponent.h"

#include <Eigen/Core>

#include <cstddef>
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

		/// Most buckets of the finest histogram: a tenth of it (the usual under-sampling of
		/// histogram analyses) still resolves the valleys between classes.
		static constexpr int kFloatBuckets = 4096;
		/// The usual under-sampling of the finest histogram by histogram analyses.
		static constexpr size_t kUsualUnderSampling = 10;
		/// Below this many distinct values, buckets may be narrower than the step between them.
		static constexpr size_t kLeastDistinctValues = 64;

		/// Smallest and largest finite stored value of a frame (all channels); (0, 0) without one.
		Eigen::Vector2d minmax(int frame = -1) const;
		/// The same range in true values (stored / scale − shift).
		Eigen::Vector2d minmaxOriginal(int frame = -1) const;
		/// Finest useful bucket count of a channel, taken from its values alone, so that one
		/// volume stored in another element type or unit gets the same histogram: at most
		/// kFloatBuckets, at most one per finite value (the usual tenth then holds about ten
		/// values a bucket), and at most kUsualUnderSampling per distinct value (at least
		/// kLeastDistinctValues of them), so that the usual tenth is no finer than the step
		/// between the values of a quantised image, which would leave every other bucket empty.
		/// 0 without a frame or for an invalid channel.
		int maxNumBuckets(int channel = 0, int frame = -1) const;
		/// Histogram of one channel over the stored-value `range` in `buckets` equal bins of its
		/// true values, in ascending true value (the true maximum counts in the last; with a
		/// negative scale that is the lowest stored value): a 1-row float image of counts. Empty
		/// for no buckets, no frame, an invalid channel or an empty or infinite range.
		std::shared_ptr<SharedImage> derivedHistogram(int channel, int buckets, const Eigen::Vector2d& range,
													  int frame = -1) const;

	private:
		const SharedImageSet* m_set;
	};
}
