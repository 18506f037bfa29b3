#include "imagemath/ArrayGl.h"

namespace Quorvane::ImageMath::internal
{
	bool ArrayGl::setMagFilter(MagFilter filter)
	{
		if (filter == m_settings.magFilter)
			return false;
		m_settings.magFilter = filter;
		return true;
	}

	bool ArrayGl::setWrap(Wrap wrap)
	{
		if (wrap == m_settings.wrap)
			return false;
		m_settings.wrap = wrap;
		return true;
	}
} // namespace Quorvane::ImageMath::internal
