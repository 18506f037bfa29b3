#include "sdk/ml/ResampleToInputOperation.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"
#include "sdk/ml/FrameMapping.h"
#include "sdk/ml/ReferenceImageDataComponent.h"

#include <algorithm>
#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		// Trilinear sample of every channel of `source` at a continuous pixel position, clamped.
		void sampleInto(const TypedImage<float>& source, const double (&p)[3], float* out)
		{
			const int channels = source.channels();
			const int size[3] = {source.width(), source.height(), source.slices()};
			int lo[3], hi[3];
			double t[3];
			for (int a = 0; a < 3; ++a)
			{
				const double s = std::clamp(p[a], 0.0, double(size[a] - 1));
				lo[a] = int(std::floor(s));
				hi[a] = std::min(lo[a] + 1, size[a] - 1);
				t[a] = s - lo[a];
			}
			// The corners' weights and places, found once for all channels; a corner of weight
			// 0 is left out, so that a value there that is not finite does not make the sample NaN.
			double weight[8];
			size_t place[8];
			int corners = 0;
			for (int corner = 0; corner < 8; ++corner)
			{
				const int x = corner & 1 ? hi[0] : lo[0], y = corner & 2 ? hi[1] : lo[1], z = corner & 4 ? hi[2] : lo[2];
				const double w = (corner & 1 ? t[0] : 1 - t[0]) * (corner & 2 ? t[1] : 1 - t[1]) *
								 (corner & 4 ? t[2] : 1 - t[2]);
				if (w != 0.0)
				{
					weight[corners] = w;
					place[corners] = source.index(x, y, z);
					++corners;
				}
			}
			const float* data = source.pointer();
			for (int c = 0; c < channels; ++c)
			{
				double v = 0.0;
				for (int k = 0; k < corners; ++k)
					v += weight[k] * data[place[k] + size_t(c)];
				out[c] = float(v);
			}
		}
	}

	ResampleToInputOperation::ResampleToInputOperation(Progress* progress)
		: Operation("ResampleToInput")
		, m_progress(progress)
	{
	}

	std::unique_ptr<SharedImageSet> ResampleToInputOperation::process(std::unique_ptr<SharedImageSet> input)
	{
		if (!input)
			return nullptr;
		const auto* component = input->components().get<ReferenceImageDataComponent>();
		const SharedImageSet* reference = component ? component->reference() : nullptr;
		if (!reference || reference->empty())
		{
			QV_LOG(Log::Error, "ML." + name(), "No reference image to resample to");
			return nullptr;
		}
		const auto targetOf = [&](int i) { return reference->get(std::min(i, reference->size() - 1)); };
		double total = 0.0;
		for (int i = 0; i < input->size(); ++i)
		{
			const ImageDescriptor& source = input->get(i)->descriptor();
			const ImageDescriptor& target = targetOf(i)->descriptor();
			total += resamplingWork(double(source.elementCount()),
									target.dimensions().cast<double>().prod() * source.channels);
		}
		Progress::Task task(m_progress, 1000);
		WorkShare share(task, total);
		auto output = internal::mapFrames(
			*input, "ML." + name(), [&](const MemImage& frame, int i) -> std::unique_ptr<MemImage> {
				const SharedImage* target = targetOf(i);
				const SharedImage* own = input->get(i);
				// Interpolation commutes with subtracting a constant: the samples are taken of the
				// true values less a reference near them, which the result keeps as its shift.
				auto values = ImageProcessing::createFloatAboutReference(frame);
				if (!target || !values)
					return nullptr;
				share.add(double(frame.elementCount()));
				ImageDescriptor desc = target->descriptor();
				desc.pixelType = PixelType::Float;
				desc.channels = frame.channels();
				desc.shift = values->shift();
				desc.scale = 1.0;
				auto result = TypedImage<float>::create(desc);
				if (!result)
					return nullptr;
				const Eigen::Matrix4d map = own->worldToPixelMatrix() * target->pixelToWorldMatrix();
				const int w = desc.width, h = desc.height, d = desc.slices;
#pragma omp parallel for schedule(static) if (size_t(w) * size_t(h) * size_t(d) > 65536)
				for (int z = 0; z < d; ++z)
				{
					for (int y = 0; y < h; ++y)
						for (int x = 0; x < w; ++x)
						{
							// The map's rows applied to (x, y, z, 1) term by term, as the matrix
							// product adds them.
							double p[3];
							for (int r = 0; r < 3; ++r)
								p[r] = map(r, 0) * x + map(r, 1) * y + map(r, 2) * z + map(r, 3);
							sampleInto(*values, p, result->pointer() + result->index(x, y, z));
						}
					share.add(kSampleVisits * double(w) * double(h) * desc.channels);
				}
				return result;
			});
		if (output)
			task.advanceTo(task.steps());
		return output;
	}
}
