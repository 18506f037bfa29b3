#include "sdk/lib/processing/RelativeFloatCopy.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane::ImageProcessing
{
	namespace
	{
		/// Values sampled for the reference, evenly over the image.
		constexpr size_t referenceSamples = 4096;
	}

	double floatReference(const MemImage& image)
	{
		constexpr double wholeFloats = 16777216.0;
		constexpr double wholeDoubles = 9007199254740992.0;
		const Eigen::Vector2d stored = finiteValueRange(image);
		const double a = image.descriptor().storageToOriginal(stored[0]);
		const double b = image.descriptor().storageToOriginal(stored[1]);
		if (!std::isfinite(a) || !std::isfinite(b) || (std::abs(a) <= wholeFloats && std::abs(b) <= wholeFloats))
			return 0.0;
		// The median of a sample of the finite values: a lone outlier (a voxel of the type's
		// largest value, 1e38) would pull the middle of the range away from every other value.
		const size_t n = image.elementCount();
		const size_t step = std::max<size_t>(1, n / referenceSamples);
		std::vector<double> sample;
		sample.reserve(referenceSamples + 1);
		for (size_t i = 0; i < n; i += step)
			if (const double v = image.descriptor().storageToOriginal(image.valueAt(i)); std::isfinite(v))
				sample.push_back(v);
		if (sample.empty())
			return 0.0;
		const auto middle = sample.begin() + std::ptrdiff_t(sample.size() / 2);
		std::nth_element(sample.begin(), middle, sample.end());
		return std::abs(*middle) < wholeDoubles ? std::round(*middle) : *middle;
	}

	std::unique_ptr<TypedImage<float>> createFloatAboutReference(const MemImage& image)
	{
		const double reference = floatReference(image);
		ImageDescriptor desc = image.descriptor();
		desc.pixelType = PixelType::Float;
		desc.scale = 1.0;
		desc.shift = -reference;
		auto result = TypedImage<float>::create(desc);
		if (!result)
			return nullptr;
		// The shift and the reference are subtracted one after the other from the scaled value, so
		// that a stored value near the shift, or a true value near the reference, keeps its
		// small difference exactly.
		const double scale = image.scale(), shift = image.shift();
		float* out = result->pointer();
		const long long n = (long long)image.elementCount();
		Utils::typeSwitch(image.type(),
						  [&]<typename T>()
						  {
							  const T* in = static_cast<const TypedImage<T>&>(image).pointer();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
							  for (long long i = 0; i < n; ++i)
								  out[i] = float((double(in[i]) / scale - shift) - reference);
						  });
		return result;
	}
}
