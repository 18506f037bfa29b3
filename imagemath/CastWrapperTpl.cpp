#include "imagemath/CastWrapperTpl.h"

namespace Quorvane::ImageMath::internal
{
	std::string CastWrapperGl::evalString(bool tag) const
	{
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		const auto& node = dynamic_cast<const UnaryWrapperBase&>(exprInterface());
		const std::string operand = "vec4(" + node.operand().evalString(false) + ")";
		switch (m_castType)
		{
			case PixelType::Byte:
			case PixelType::Short:
			case PixelType::UShort:
			case PixelType::Int:
			case PixelType::UInt:
				return "vec4(ivec4(" + operand + "))";
			case PixelType::UByte:
				return "vec4(ivec4(" + operand + ") & 255)";
			default:
				return operand;
		}
	}
} // namespace Quorvane::ImageMath::internal
