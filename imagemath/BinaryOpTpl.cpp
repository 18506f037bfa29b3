#include "imagemath/BinaryOpTpl.h"

#include <array>

namespace Quorvane::ImageMath::internal
{
	ImageDescriptor BinaryOpBase::imgDesc() const
	{
		const std::array<ImageDescriptor, 2> operands{lhs().exprInterface().imgDesc(), rhs().exprInterface().imgDesc()};
		ImageDescriptor result = combineImageDescriptors(operands);
		result.pixelType = m_resultType;
		return result;
	}
} // namespace Quorvane::ImageMath::internal
