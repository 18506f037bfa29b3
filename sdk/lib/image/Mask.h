#pragma once
// Base of the masks that limit an operation to part of an image frame.

namespace Quorvane
{
	class SharedImage;

	class Mask
	{
	public:
		virtual ~Mask() = default;
		/// Whether the mask can be used on this frame (matching grid).
		virtual bool isCompatible(const SharedImage& image) const = 0;
	};
}
