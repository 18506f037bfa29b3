#pragma once
// Small 8-bit images for the watershed tests, written row by row.

#include "sdk/lib/image/TypedImage.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace WatershedTest
{
	using Image8 = Quorvane::TypedImage<unsigned char>;

	/// An image of `slices` slices whose rows are given in order, slice after slice.
	inline std::unique_ptr<Image8> image(int width, int height, int slices, std::initializer_list<int> values)
	{
		auto result = Image8::create(Eigen::Vector3i(width, height, slices));
		int i = 0;
		for (int v : values)
			result->pointer()[i++] = (unsigned char)v;
		return result;
	}

	inline std::unique_ptr<Image8> filled(int width, int height, int slices, int value)
	{
		auto result = Image8::create(Eigen::Vector3i(width, height, slices));
		result->fill(value);
		return result;
	}

	inline std::vector<int> values(const Image8& img)
	{
		return std::vector<int>(img.pointer(), img.pointer() + img.elementCount());
	}
}
