/*
 * Each frame is copied to float and rewritten in that copy by three passes over its interleaved
 * values: sums for the mean, squared distances from that mean, then centring and scaling. The
 * order matters, as each pass needs the earlier results of its group, which is one channel or the
 * whole frame.
 */
#include "sdk/ml/NormalizeNormalOperation.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"
#include "sdk/ml/FrameMapping.h"

#include <cmath>
#include <vector>

namespace Quorvane::ML
{
	NormalizeNormalOperation::NormalizeNormalOperation(bool perChannel, double minimumStd)
		: Operation("NormalizeNormal")
		, m_perChannel(perChannel)
		, m_minimumStd(minimumStd)
	{
	}

	std::unique_ptr<SharedImageSet> NormalizeNormalOperation::process(std::unique_ptr<SharedImageSet> input)
	{
		if (!input)
			return nullptr;
		return internal::mapFrames(*input, "ML." + name(), [this](const MemImage& frame, int) -> std::unique_ptr<MemImage> {
			// The mean and deviation depend on differences of true values only: taken from the
			// true values less a reference near them, values far beyond 2^24 keep their spread.
			auto values = ImageProcessing::createFloatAboutReference(frame);
			if (!values)
				return nullptr;
			// Drops the reference kept as the shift; left in place, it would be added back to the
			// standardised values.
			values->setShift(0.0);
			const int channels = values->channels();
			const int groups = m_perChannel ? channels : 1;
			const size_t n = values->elementCount();
			float* v = values->pointer();
			std::vector<double> sum(static_cast<size_t>(groups), 0.0), squares(sum), count(sum);
			for (size_t i = 0; i < n; ++i)
			{
				const size_t g = m_perChannel ? i % size_t(channels) : 0;
				sum[g] += v[i];
				count[g] += 1.0;
			}
			std::vector<double> mean(static_cast<size_t>(groups)), scale(static_cast<size_t>(groups));
			for (size_t g = 0; g < size_t(groups); ++g)
				mean[g] = count[g] > 0 ? sum[g] / count[g] : 0.0;
			for (size_t i = 0; i < n; ++i)
			{
				const size_t g = m_perChannel ? i % size_t(channels) : 0;
				const double d = v[i] - mean[g];
				squares[g] += d * d;
			}
			for (size_t g = 0; g < size_t(groups); ++g)
			{
				const double sd = count[g] > 0 ? std::sqrt(squares[g] / count[g]) : 0.0;
				// Values 2 and 6 have mean 4 and squares summing to 8, so sd is 2 and the scale
				// 0.5, giving -1 and 1. The test against 0 prevents a division by zero under a
				// negative minimum.
				scale[g] = sd > m_minimumStd && sd > 0.0 ? 1.0 / sd : 1.0;
			}
#pragma omp parallel for schedule(static) if (n > 65536)
			for (size_t i = 0; i < n; ++i)
			{
				const size_t g = m_perChannel ? i % size_t(channels) : 0;
				v[i] = float((v[i] - mean[g]) * scale[g]);
			}
			return values;
		});
	}
}
