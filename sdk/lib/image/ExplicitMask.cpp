/*
 * Takes ownership of a ready-made mask image and throws when given none, so that isCompatible can
 * dereference it without a null check.
 */
#include "sdk/lib/image/ExplicitMask.h"

#include "sdk/lib/image/SharedImage.h"

#include <stdexcept>

namespace Quorvane
{
	ExplicitMask::ExplicitMask(std::unique_ptr<TypedImage<std::uint8_t>> mask)
		: m_mask(std::move(mask))
	{
		if (!m_mask)
			throw std::invalid_argument("ExplicitMask needs a mask image");
	}

	bool ExplicitMask::isCompatible(const SharedImage& image) const
	{
		return image.descriptor().dimensions() == m_mask->dimensions() && m_mask->channels() == 1;
	}
}
