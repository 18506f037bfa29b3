#include "imagemath/UnaryOpTpl.h"

namespace Quorvane::ImageMath::internal
{
	ImageDescriptor UnaryOpBase::imgDesc() const
	{
		ImageDescriptor result = operand().exprInterface().imgDesc();
		result.pixelType = m_resultType;
		return result;
	}
} // namespace Quorvane::ImageMath::internal
