/*
 * Scans images for NaN and infinite elements, to leave them out of a value range, to detect them
 * or to replace them. Each function picks its typed loop by the image's element type or works on
 * floats directly. fillNonFinite() uses hasNonFinite() as a quick test, then works in three steps:
 * list the holes, compute every replacement, write them.
 */
#include "sdk/lib/processing/FiniteValues.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Quorvane::ImageProcessing
{
	Eigen::Vector2d finiteValueRange(const MemImage& image, int channel)
	{
		Eigen::Vector2d range = Eigen::Vector2d::Zero();
		if (channel >= image.channels())
			return range;
		// One parallel pass for every type: the range of a large integer image is on the way of
		// its first display.
		Utils::typeSwitch(image.type(), [&]<typename T>() {
			const T* data = static_cast<const TypedImage<T>&>(image).pointer();
			const long long n = (long long)image.elementCount();
			// Channels are interleaved: channel 1 of 3 visits elements 1, 4, 7 and so on, while a
			// negative channel visits all.
			const long long step = channel < 0 ? 1 : image.channels();
			const long long first = channel < 0 ? 0 : channel;
			// The reversed start range lets the first finite value set both ends; if none comes,
			// lo stays above hi and the result stays (0, 0).
			double lo = std::numeric_limits<double>::infinity(), hi = -lo;
#pragma omp parallel for reduction(min : lo) reduction(max : hi) schedule(static) if (n > kParallelElements)
			for (long long i = first; i < n; i += step)
				if (std::isfinite(double(data[i])))
				{
					lo = std::min(lo, double(data[i]));
					hi = std::max(hi, double(data[i]));
				}
			if (lo <= hi)
				range = {lo, hi};
		});
		return range;
	}

	bool hasNonFinite(const MemImage& image)
	{
		bool found = false;
		Utils::typeSwitch(image.type(), [&]<typename T>() {
			// Integer types compile to an empty body, so `found` stays false for them.
			if constexpr (std::is_floating_point_v<T>)
			{
				const T* data = static_cast<const TypedImage<T>&>(image).pointer();
				const long long n = (long long)image.elementCount();
#pragma omp parallel for reduction(|| : found) schedule(static) if (n > kParallelElements)
				for (long long i = 0; i < n; ++i)
					found = found || !std::isfinite(data[i]);
			}
		});
		return found;
	}

	std::vector<size_t> fillNonFinite(TypedImage<float>& image)
	{
		float* v = image.pointer();
		const size_t n = image.elementCount();
		std::vector<size_t> holes;
		// Most images have none: one parallel look before the indices are gathered.
		if (!hasNonFinite(image))
			return holes;
		for (size_t i = 0; i < n; ++i)
			if (!std::isfinite(v[i]))
				holes.push_back(i);
		if (holes.empty())
			return holes;

		const long long W = image.width(), H = image.height(), D = image.slices(), C = image.channels();
		double imageMean = std::numeric_limits<double>::quiet_NaN();
		std::vector<float> standIns(holes.size());
		for (size_t k = 0; k < holes.size(); ++k)
		{
			const long long i = (long long)holes[k];
			// Splits the flat index, channel fastest: with C = 2, W = 4, H = 3, element 31 is c =
			// 1, x = 15 % 4 = 3, y = 3 % 3 = 0, z = 1.
			const long long c = i % C, x = (i / C) % W, y = (i / (C * W)) % H, z = i / (C * W * H);
			double sum = 0.0;
			int count = 0;
			// The window is cut at the image border. It includes the hole itself, which the finite
			// test leaves out.
			for (long long dz = std::max(z - 1, 0LL); dz <= std::min(z + 1, D - 1); ++dz)
				for (long long dy = std::max(y - 1, 0LL); dy <= std::min(y + 1, H - 1); ++dy)
					for (long long dx = std::max(x - 1, 0LL); dx <= std::min(x + 1, W - 1); ++dx)
						if (const float u = v[((dz * H + dy) * W + dx) * C + c]; std::isfinite(u))
						{
							sum += u;
							++count;
						}
			// NaN marks the mean as not yet computed, so the full scan over all channels runs at
			// most once, and only if some hole has no finite neighbour.
			if (count == 0 && std::isnan(imageMean))
			{
				double all = 0.0;
				size_t finite = 0;
				for (size_t j = 0; j < n; ++j)
					if (std::isfinite(v[j]))
					{
						all += v[j];
						++finite;
					}
				imageMean = finite > 0 ? all / double(finite) : 0.0;
			}
			standIns[k] = float(count > 0 ? sum / count : imageMean);
		}
		// Written after all are known, so that a stand-in never feeds another.
		for (size_t k = 0; k < holes.size(); ++k)
			v[holes[k]] = standIns[k];
		return holes;
	}
}
