/*
 * Builds shared images from pixel values given in a test and hands back typed pointers into their
 * memory.
 */
#pragma once
// Small images for the graph tests.

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <memory>
#include <vector>

namespace Quorvane::Test
{
	template <typename T>
	std::unique_ptr<SharedImage> makeImage(int w, int h, int d, const std::vector<T>& values, int channels = 1)
	{
		auto mem = TypedImage<T>::create(Eigen::Vector3i(w, h, d), channels);
		// The copy runs to the end of the list, which may hold at most w × h × d × channels
		// values.
		std::copy(values.begin(), values.end(), mem->pointer());
		return std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(mem)));
	}

	template <typename T>
	std::unique_ptr<SharedImage> filledImage(int w, int h, int d, T value, int channels = 1)
	{
		return makeImage<T>(w, h, d, std::vector<T>(size_t(w) * h * d * channels, value), channels);
	}

	template <typename T>
	T* pixels(SharedImage& image)
	{
		// T has to be the stored pixel type; the cast does not check it.
		return static_cast<TypedImage<T>*>(image.mem())->pointer();
	}
}
