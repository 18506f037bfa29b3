#pragma once
// The smallest box of pixels holding every pixel of interest of an image, found in one parallel
// pass: the pixels above a threshold, or the pixels of each value of a label map.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>

namespace Quorvane
{
	class MemImage;
	template <typename T>
	class TypedImage;

	class MinimumBoundingBox
	{
	public:
		/// The box of the pixels of `image` (2D or 3D, any element type) with a stored value above
		/// `threshold` in any channel; NaN is never above. Empty when there is no such pixel.
		MinimumBoundingBox(const MemImage& image, double threshold);

		/// Minimum and maximum pixel corners, both inclusive (the z range of a 2D image is 0 to 0).
		/// Meaningless for an empty box.
		const Eigen::Vector3i& minimum() const { return m_box.min(); }
		const Eigen::Vector3i& maximum() const { return m_box.max(); }
		bool isEmpty() const { return m_box.isEmpty(); }
		const Eigen::AlignedBox3i& box() const { return m_box; }

		/// The box of every value 0 to 255 of an unsigned 8-bit image (any channel holding the
		/// value counts), with inclusive corners; absent values get an empty box.
		static std::array<Eigen::AlignedBox3i, 256> ofLabels(const TypedImage<std::uint8_t>& labels);

	private:
		Eigen::AlignedBox3i m_box;
	};
}
