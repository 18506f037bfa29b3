/*
 * Answers for a two-operand node by asking both operands first: the functor joins their shader
 * texts and value descriptions, while their image descriptors are merged here.
 */
#include "imagemath/BinaryOpTpl.h"

#include <array>
#include <cstdint>
#include <limits>

namespace Quorvane::ImageMath::internal
{
	std::string BinaryOpGl::evalString(bool tag) const
	{
		// Names are assigned once, from the node where tagging starts; the operands are passed
		// false so that they use those names.
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		const auto& node = dynamic_cast<const BinaryOpBase&>(exprInterface());
		return node.op().evalString(node.lhs().evalString(false), node.rhs().evalString(false));
	}

	ShaderValues BinaryOpGl::shaderValues() const
	{
		const auto& node = dynamic_cast<const BinaryOpBase&>(exprInterface());
		const ShaderValues values = node.op().shaderValues(node.lhs().shaderValues(), node.rhs().shaderValues());
		if (node.resultPixelType() != PixelType::Int)
			return values;
		// A bound of 2147483647 still passes; 2147483648 does not.
		if (values.bound() > double(std::numeric_limits<int32_t>::max()))
			return ShaderValues::differing();
		return values.asCpuIntegers();
	}

	ImageDescriptor BinaryOpBase::imgDesc() const
	{
		const std::array<ImageDescriptor, 2> operands{lhs().exprInterface().imgDesc(), rhs().exprInterface().imgDesc()};
		ImageDescriptor result = combineImageDescriptors(operands);
		result.pixelType = m_resultType;
		return result;
	}
} // namespace Quorvane::ImageMath::internal
