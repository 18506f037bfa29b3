/*
 * Converts images to float or to a binary mask, and mirrors them in place. The two conversions
 * build a result from the source's descriptor, then switch once on the element type and run a flat
 * loop over all elements, channels included. Mirroring swaps raw bytes and so needs no type
 * switch.
 */
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/processing/FiniteValues.h"

#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Quorvane::ImageProcessing
{
	std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, int normalization)
	{
		ImageDescriptor desc = image.descriptor();
		desc.pixelType = PixelType::Float;
		// The conversion below applies shift and scale to the elements, so the result must not
		// carry them a second time.
		if (normalization != KeepStoredValues)
		{
			desc.shift = 0.0;
			desc.scale = 1.0;
		}
		auto result = TypedImage<float>::create(desc);
		if (!result)
			return nullptr;

		// Each mode reduces to out = stored * factor + offset, so a single loop serves all three.
		double offset = 0.0, factor = 1.0;
		if (normalization == TrueValues || normalization == UnitRange)
		{
			offset = -image.shift();
			factor = 1.0 / image.scale();
		}
		if (normalization == UnitRange)
		{
			// Infinite elements have no place on a finite scale: they stay infinite beyond it.
			const Eigen::Vector2d stored = finiteValueRange(image);
			const double lo = stored[0], hi = stored[1];
			// Under a negative scale the stored minimum gives the largest true value, hence the
			// absolute range and the minimum of both ends.
			const double a = lo * factor + offset, b = hi * factor + offset;
			const double range = std::abs(b - a);
			// true value v maps to (v - min) / range.
			const double low = std::min(a, b);
			// Stored 0 to 200 with scale 2 and shift 10 means true values -10 to 90. The offset
			// becomes 0 and the factor 0.005, so 200 maps to 1. Without a range both are 0, which
			// sends finite elements to 0.
			offset = range > 0 ? (offset - low) / range : 0.0;
			factor = range > 0 ? factor / range : 0.0;
		}
		float* out = result->pointer();
		const long long n = (long long)image.elementCount();
		Utils::typeSwitch(image.type(),
						  [&]<typename T>()
						  {
							  const T* in = static_cast<const TypedImage<T>&>(image).pointer();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
							  for (long long i = 0; i < n; ++i)
								  out[i] = float(double(in[i]) * factor + offset);
						  });
		return result;
	}

	std::unique_ptr<TypedImage<unsigned char>> createThresholded(const MemImage& image, double threshold, int options)
	{
		ImageDescriptor desc = image.descriptor();
		desc.shift = 0.0;
		desc.scale = 1.0;
		auto result = TypedImage<unsigned char>::create(desc);
		if (!result)
			return nullptr;
		const bool below = (options & KeepBelow) != 0;
		const bool excludeZero = (options & ExcludeZero) != 0;
		unsigned char* out = result->pointer();
		const long long n = (long long)image.elementCount();
		Utils::typeSwitch(image.type(),
						  [&]<typename T>()
						  {
							  const T* in = static_cast<const TypedImage<T>&>(image).pointer();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
							  for (long long i = 0; i < n; ++i)
							  {
								  const double v = double(in[i]);
								  // Comparisons with NaN are false in either direction, so NaN
								  // gives 0. The threshold itself passes both ways.
								  const bool passes = below ? v <= threshold : v >= threshold;
								  out[i] = passes && !(excludeZero && v == 0.0) ? 1 : 0;
							  }
						  });
		return result;
	}

	bool computeFlipped(MemImage& image, int axis)
	{
		if (axis < 0 || axis > 2)
			return false;
		const Eigen::Vector3i dims = image.dimensions();
		// Rows of whole x-lines (all channels) are swapped for y and z; elements within a line for x.
		const size_t pixelBytes = image.descriptor().typeSize() * size_t(image.channels());
		unsigned char* data = static_cast<unsigned char*>(image.pointer());
		const size_t lineBytes = pixelBytes * size_t(dims.x());
		std::vector<unsigned char> scratch(std::max(lineBytes, pixelBytes));
		auto swapBlocks = [&](size_t a, size_t b, size_t bytes)
		{
			std::memcpy(scratch.data(), data + a, bytes);
			std::memcpy(data + a, data + b, bytes);
			std::memcpy(data + b, scratch.data(), bytes);
		};
		// The mirrored axis is walked only halfway, since going further would swap the pairs back.
		// With an odd size such as 5, two pairs are swapped and the middle stays.
		for (int z = 0; z < (axis == 2 ? dims.z() / 2 : dims.z()); ++z)
			for (int y = 0; y < (axis == 1 ? dims.y() / 2 : dims.y()); ++y)
			{
				const size_t line = (size_t(z) * size_t(dims.y()) + size_t(y)) * lineBytes;
				if (axis == 0)
				{
					for (int x = 0; x < dims.x() / 2; ++x)
						swapBlocks(line + size_t(x) * pixelBytes, line + size_t(dims.x() - 1 - x) * pixelBytes,
								   pixelBytes);
				}
				else
				{
					const int z2 = axis == 2 ? dims.z() - 1 - z : z;
					const int y2 = axis == 1 ? dims.y() - 1 - y : y;
					swapBlocks(line, (size_t(z2) * size_t(dims.y()) + size_t(y2)) * lineBytes, lineBytes);
				}
			}
		return true;
	}
}
