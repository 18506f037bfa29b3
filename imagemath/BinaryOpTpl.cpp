#include "imagemath/BinaryOpTpl.h"

#include <array>

namespace Quorvane::ImageMath::internal
{
	std::string BinaryOpGl::evalString(bool tag) const
	{
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		const auto& node = dynamic_cast<const BinaryOpBase&>(exprInterface());
		return node.op().evalString(node.lhs().evalString(false), node.rhs().evalString(false));
	}

	ImageDescriptor BinaryOpBase::imgDesc() const
	{
		const std::array<ImageDescriptor, 2> operands{lhs().exprInterface().imgDesc(), rhs().exprInterface().imgDesc()};
		ImageDescriptor result = combineImageDescriptors(operands);
		result.pixelType = m_resultType;
		return result;
	}
} // namespace Quorvane::ImageMath::internal
