/*
 * Makes a float copy of an image by reducing the chosen normalisation to one linear map, factor
 * and offset, which a single typed loop then applies to every stored element.
 */
#include "sdk/lib/ImageProcessing.h"

#include "sdk/lib/TypedImage.h"

namespace Quorvane::ImageProcessing
{
	std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, int normalization)
	{
		ImageDescriptor desc = image.descriptor();
		desc.pixelType = PixelType::Float;
		if (normalization != KeepStoredValues)
		{
			desc.shift = 0.0;
			desc.scale = 1.0;
		}
		auto result = TypedImage<float>::create(desc);
		if (!result)
			return nullptr;

		double offset = 0.0, factor = 1.0;
		if (normalization == TrueValues || normalization == UnitRange)
		{
			offset = -image.shift();
			factor = 1.0 / image.scale();
		}
		if (normalization == UnitRange)
		{
			double lo = 0.0, hi = 0.0;
			image.getRange(lo, hi);
			const double a = lo * factor + offset, b = hi * factor + offset;
			// A negative scale swaps the two ends, hence the absolute range and the smaller end as
			// the zero point.
			const double range = std::abs(b - a);
			// true value v maps to (v - min) / range.
			const double low = std::min(a, b);
			// With scale 2, shift 10 and stored values 20 to 100, the true range is 0 to 40;
			// offset becomes -0.25 and factor 0.0125, so 20 gives 0 and 100 gives 1.
			offset = range > 0 ? (offset - low) / range : 0.0;
			factor = range > 0 ? factor / range : 0.0;
		}
		float* out = result->pointer();
		const long long n = (long long)image.elementCount();
		// T follows the image's pixel type, which is what makes the cast to TypedImage<T> valid.
		Utils::typeSwitch(image.type(),
						  [&]<typename T>()
						  {
							  const T* in = static_cast<const TypedImage<T>&>(image).pointer();
#pragma omp parallel for schedule(static)
							  for (long long i = 0; i < n; ++i)
								  out[i] = float(double(in[i]) * factor + offset);
						  });
		return result;
	}
}
