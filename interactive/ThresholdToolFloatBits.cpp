/*
 * Turns the pixels of a float or double frame into an unsigned 32-bit integer texture and hands
 * the same texture out until a frame with another revision is asked for. One texture is held at a
 * time, so a pointer from an earlier call ends with the next rebuild or clear.
 */
#include "interactive/ThresholdToolFloatBits.h"

#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace Quorvane::Seg
{
	ThresholdToolFloatBits::ThresholdToolFloatBits() = default;

	ThresholdToolFloatBits::~ThresholdToolFloatBits() = default;

	const GlImage* ThresholdToolFloatBits::of(const SharedImage& frame)
	{
		// Revisions are unique over all frames: an equal one means the same frame and pixels.
		const std::uint64_t revision = frame.revision();
		if (m_texture && m_revision == revision)
			return m_texture.get();
		// The old texture goes first, so a failure below leaves none, and the next call tries
		// again whatever m_revision still holds.
		m_texture.reset();
		const MemImage* values = frame.mem();
		if (!values)
			return nullptr;
		ImageDescriptor bits = values->descriptor();
		bits.pixelType = PixelType::UInt;
		std::unique_ptr<GlImage> texture;
		if (const auto* floats = dynamic_cast<const TypedImage<float>*>(values))
			texture = std::make_unique<GlImage>(bits, 0, floats->pointer());
		else if (const auto* doubles = dynamic_cast<const TypedImage<double>*>(values))
		{
			// A double has no 32-bit pattern of its own, so it is narrowed to float before its
			// bits are taken.
			std::vector<std::uint32_t> words(doubles->descriptor().elementCount());
			std::transform(doubles->pointer(), doubles->pointer() + words.size(), words.begin(),
						   [](double v) { return std::bit_cast<std::uint32_t>(static_cast<float>(v)); });
			texture = std::make_unique<GlImage>(bits, 0, words.data());
		}
		if (!texture || !texture->isValid())
			return nullptr;
		m_texture = std::move(texture);
		m_revision = revision;
		return m_texture.get();
	}

	void ThresholdToolFloatBits::clear()
	{
		m_texture.reset();
	}
}
