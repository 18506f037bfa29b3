#pragma once
// NaN and infinite elements carry no intensity. Ranges that map an image onto a unit scale are
// taken over the finite values alone, and filters that mix neighbouring values are given a
// stand-in for each such element, so that one broken voxel cannot spoil the whole image.

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Quorvane
{
	class MemImage;
	template <typename T>
	class TypedImage;

	namespace ImageProcessing
	{
		/// Smallest and largest finite stored value of one channel, or of all channels when
		/// `channel` is negative; (0, 0) when there is none.
		Eigen::Vector2d finiteValueRange(const MemImage& image, int channel = -1);

		/// Whether any element is NaN or infinite (never for integer images).
		bool hasNonFinite(const MemImage& image);

		/// Replaces every NaN or infinite element by the mean of the finite elements of the same
		/// channel among its 26 neighbours, or by the mean of all finite elements of the image when
		/// none of them is finite (0 when the image has none). Returns the flat indices of the
		/// replaced elements, ascending.
		std::vector<size_t> fillNonFinite(TypedImage<float>& image);

		/// Clamps `n` values to the range that all but the one-in-a-thousand most extreme finite
		/// values at each end span (at least the single most extreme one, as long as the range
		/// keeps a value); NaN becomes the range's low end. Hot, dead or saturated detector
		/// elements would otherwise stretch a range that contrast thresholds are taken from.
		/// `scratch` is working memory that callers may keep across calls. False when no value
		/// is finite (the values are then left as they are).
		template <typename T>
		bool clampOutliers(T* values, size_t n, std::vector<T>& scratch)
		{
			scratch.clear();
			for (size_t i = 0; i < n; ++i)
				if (std::isfinite(double(values[i])))
					scratch.push_back(values[i]);
			if (scratch.empty())
				return false;
			const size_t m = scratch.size();
			const size_t tail = std::min((m - 1) / 2, std::max<size_t>(1, m / 1000));
			std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(tail), scratch.end());
			const T low = scratch[tail];
			const size_t top = m - 1 - tail;
			std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(top), scratch.end());
			const T high = scratch[top];
			for (size_t i = 0; i < n; ++i)
				values[i] = std::isnan(double(values[i])) ? low : std::clamp(values[i], low, high);
			return true;
		}
	}
}
