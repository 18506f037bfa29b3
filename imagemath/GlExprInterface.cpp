#include "imagemath/GlExprInterface.h"

namespace Quorvane::ImageMath::internal
{
	bool GlExprInterface::setMagFilter(MagFilter filter)
	{
		bool changed = false;
		for (GlExprInterface* child : children())
			changed = child->setMagFilter(filter) || changed;
		return changed;
	}

	bool GlExprInterface::setWrap(Wrap wrap)
	{
		bool changed = false;
		for (GlExprInterface* child : children())
			changed = child->setWrap(wrap) || changed;
		return changed;
	}
} // namespace Quorvane::ImageMath::internal
