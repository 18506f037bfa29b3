/*
 * Thresholds an image once, in the constructor, into one byte per voxel. The later calls use only
 * that copy and the stored dimensions, never the source image.
 */
#include "sdk/lib/image/IntensityMask.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>

namespace Quorvane
{
	IntensityMask::IntensityMask(const MemImage& image, double threshold)
		: m_dimensions(image.dimensions())
		, m_inside(image.descriptor().size(), 0)
	{
		const int channels = image.channels();
		const long long n = (long long)m_inside.size();
		Utils::typeSwitch(image.type(), [&]<typename T>() {
			const T* data = static_cast<const TypedImage<T>&>(image).pointer();
#pragma omp parallel for schedule(static) if (n * channels >= kParallelElements)
			// Each iteration writes only its own byte, so the threads need no lock. With 3
			// channels, voxel 2 reads elements 6 to 8 and stops at the first above the threshold.
			for (long long i = 0; i < n; ++i)
				for (int c = 0; c < channels; ++c)
					if (double(data[size_t(i) * size_t(channels) + size_t(c)]) > threshold)
					{
						m_inside[size_t(i)] = 1;
						break;
					}
		});
	}

	bool IntensityMask::isCompatible(const SharedImage& image) const
	{
		return image.descriptor().dimensions() == m_dimensions;
	}

	void IntensityMask::writeMaskImage(const SharedImage&, TypedImage<std::uint8_t>& out) const
	{
		// Relies on createExplicitMask having checked the dimensions, since the copy itself has no
		// bound on out.
		std::copy(m_inside.begin(), m_inside.end(), out.pointer());
	}
}
