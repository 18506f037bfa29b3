#pragma once
// NaN and infinite elements carry no intensity. Ranges that map an image onto a unit scale are
// taken over the finite values alone, and filters that mix neighbouring values are given a
// stand-in for each such element, so that one broken voxel cannot spoil the whole image.

#include <Eigen/Core>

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

		/// Replaces every NaN or infinite element by the mean of the finite elements of the same
		/// channel among its 26 neighbours, or by the mean of all finite elements of the image when
		/// none of them is finite (0 when the image has none). Returns the flat indices of the
		/// replaced elements, ascending.
		std::vector<size_t> fillNonFinite(TypedImage<float>& image);
	}
}
