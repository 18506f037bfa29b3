#pragma once
// The values of a float or double image frame as the bits of their floats (unsigned 32-bit
// integers; doubles rounded to float, as the GPU holds them), in a texture for the threshold
// tool's shaders: a GPU may flush subnormal floats to zero in any float operation, but it keeps
// integers as they are. Kept while the frame's pixels stay the same. GUI thread, with a current
// GL context.

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class GlImage;
	class SharedImage;
}

namespace Quorvane::Seg
{
	class ThresholdToolFloatBits
	{
	public:
		ThresholdToolFloatBits();
		~ThresholdToolFloatBits();
		ThresholdToolFloatBits(const ThresholdToolFloatBits&) = delete;
		ThresholdToolFloatBits& operator=(const ThresholdToolFloatBits&) = delete;

		/// The texture of `frame`'s float bits; null when the frame holds neither floats nor
		/// doubles, or its CPU image or the texture cannot be had.
		const GlImage* of(const SharedImage& frame);
		/// Drops the texture.
		void clear();

	private:
		std::unique_ptr<GlImage> m_texture;
		/// The revision of the frame's pixels the texture holds.
		std::uint64_t m_revision = 0;
	};
}
