#pragma once
// A mask given pixel by pixel: an unsigned 8-bit image of the frame's grid, non-zero where the
// masked operation may act.

#include "sdk/lib/image/Mask.h"
#include "sdk/lib/image/TypedImage.h"

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class ExplicitMask : public Mask
	{
	public:
		explicit ExplicitMask(std::unique_ptr<TypedImage<std::uint8_t>> mask);

		/// Compatible with a frame of the same width, height and slice count.
		bool isCompatible(const SharedImage& image) const override;
		const TypedImage<std::uint8_t>& maskImageTyped() const { return *m_mask; }

	private:
		std::unique_ptr<TypedImage<std::uint8_t>> m_mask;
	};
}
