#include "imagemath/ChannelSwizzleViewTpl.h"

namespace Quorvane::ImageMath::internal
{
	ImageDescriptor ChannelSwizzleViewBase::imgDesc() const
	{
		ImageDescriptor result = operand().exprInterface().imgDesc();
		result.channels = int(m_indices.size());
		return result;
	}
} // namespace Quorvane::ImageMath::internal
