#include "imagemath/CastWrapperTpl.h"

namespace Quorvane::ImageMath::internal
{
	std::string CastWrapperGl::evalString(bool tag) const
	{
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		const auto& node = dynamic_cast<const UnaryWrapperBase&>(exprInterface());
		const std::string operand = "vec4(" + node.operand().evalString(false) + ")";
		switch (castKind())
		{
			case PixelType::Int:
				return "vec4(truncSaturated(" + operand + "))";
			case PixelType::UInt:
				return "truncUnsigned(" + operand + ")";
			case PixelType::UByte:
				return "vec4(truncSaturated(" + operand + ") & 255)";
			case PixelType::UShort:
				return "vec4(truncSaturated(" + operand + ") & 65535)";
			case PixelType::Byte:
				return "vec4(((truncSaturated(" + operand + ") & 255) ^ 128) - 128)";
			case PixelType::Short:
				return "vec4(((truncSaturated(" + operand + ") & 65535) ^ 32768) - 32768)";
			default:
				return operand;
		}
	}
} // namespace Quorvane::ImageMath::internal
