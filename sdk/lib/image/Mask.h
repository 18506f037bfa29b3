#pragma once
// Base of the masks that limit an operation to part of an image frame. A mask decides per voxel
// of a frame whether the voxel is inside; its explicit form is an unsigned 8-bit image of the
// frame's grid, non-zero inside, that operations on CPU images take.

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class SharedImage;
	template <typename T> class TypedImage;

	class Mask
	{
	public:
		virtual ~Mask() = default;
		/// Whether the mask can be used on this frame (matching grid).
		virtual bool isCompatible(const SharedImage& image) const = 0;

		/// The mask over `image` as a new one-channel unsigned 8-bit image of the frame's width,
		/// height, depth and spacing: non-zero inside, 0 outside. Null, with an error in the log,
		/// when the mask is not compatible with the frame or memory runs out.
		std::unique_ptr<TypedImage<std::uint8_t>> createExplicitMask(const SharedImage& image) const;

	protected:
		/// Writes the mask value of every voxel of the compatible frame `image` into `out`, which
		/// has the frame's grid, one channel, and holds zeros.
		virtual void writeMaskImage(const SharedImage& image, TypedImage<std::uint8_t>& out) const = 0;
	};
}
