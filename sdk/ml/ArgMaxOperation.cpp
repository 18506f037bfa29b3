/*
 * Reduces multi-channel score frames to 8-bit labels. `process` first checks that the possible
 * labels fit a byte, then lets `mapFrames` run the lambda on each frame, which converts it to
 * float and picks a channel per voxel. One failed frame fails the whole set.
 */
#include "sdk/ml/ArgMaxOperation.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/ml/FrameMapping.h"

namespace Quorvane::ML
{
	ArgMaxOperation::ArgMaxOperation(std::vector<int> classes, std::optional<double> threshold)
		: Operation("ArgMax")
		, m_classes(std::move(classes))
		, m_threshold(threshold)
	{
	}

	ArgMaxOperation::~ArgMaxOperation() = default;

	std::unique_ptr<SharedImageSet> ArgMaxOperation::process(std::unique_ptr<SharedImageSet> input)
	{
		if (!input)
			return nullptr;
		const int channels = input->empty() ? 0 : input->get(0)->descriptor().channels;
		const int classCount = m_classes.empty() ? channels : int(m_classes.size());
		for (int value : m_classes)
			if (value < 0 || value > 255)
			{
				QV_LOG(Log::Error, "ML." + name(), "Class value " + std::to_string(value) + " does not fit a label map");
				return nullptr;
			}
		// 256 channels still pass, since their indices end at 255.
		if (m_classes.empty() && channels > 256)
		{
			QV_LOG(Log::Error, "ML." + name(), std::to_string(channels) + " classes do not fit a label map");
			return nullptr;
		}
		auto output = internal::mapFrames(*input, "ML." + name(), [&](const MemImage& frame, int) -> std::unique_ptr<MemImage> {
			auto scores = ImageProcessing::createFloat(frame, ImageProcessing::TrueValues);
			// Each frame needs the first frame's channel count, and no more channels than classes,
			// or `m_classes` would be indexed past its end. Surplus classes are accepted.
			if (!scores || scores->channels() != channels || channels > classCount)
				return nullptr;
			ImageDescriptor desc = scores->descriptor();
			desc.pixelType = PixelType::UByte;
			desc.channels = 1;
			auto labels = TypedImage<unsigned char>::create(desc);
			if (!labels)
				return nullptr;
			const float* s = scores->pointer();
			unsigned char* out = labels->pointer();
			const long long n = (long long)desc.size();
#pragma omp parallel for schedule(static) if (n > 65536)
			for (long long i = 0; i < n; ++i)
			{
				const float* v = s + size_t(i) * size_t(channels);
				const int best = firstLargestChannel(v, channels);
				// The negated >= makes a NaN score count as below. With classes {0, 5, 7} and
				// scores 0.1, 0.7, 0.2 channel 1 wins: threshold 0.5 gives label 5, threshold 0.8
				// gives 0.
				const bool below = m_threshold && !(double(v[best]) >= *m_threshold);
				out[i] = below ? 0 : (unsigned char)(m_classes.empty() ? best : m_classes[size_t(best)]);
			}
			return labels;
		});
		if (output)
			output->setModality(Data::LABEL);
		return output;
	}
}
