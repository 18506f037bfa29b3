#pragma once
// Float copies of true values that lie far from 0. A float holds whole numbers only up to 2^24:
// true values such as 3.2e9 + {10, 20, 50} would become one float. Their differences from a
// reference near them do not, so algorithms that depend on differences of values work on the
// true values less a reference, subtracted in double precision.

#include <memory>

namespace Quorvane
{
	class MemImage;
	template <typename T>
	class TypedImage;

	namespace ImageProcessing
	{
		/// 0 where the finite true values lie within ±2^24 (a float holds their whole numbers, and
		/// copies stay as they were), else the median of an even sample of them, rounded to a
		/// whole number where that is exact.
		double floatReference(const MemImage& image);

		/// A float copy of the true values of `image` less floatReference(image), which the copy
		/// keeps as its shift (scale 1, shift −reference), so that the copy's true values are the
		/// image's; null when the memory cannot be had.
		std::unique_ptr<TypedImage<float>> createFloatAboutReference(const MemImage& image);
	}
}
