/*
 * Converts an operand's values to the cast's target type, once as shader text and once as the
 * range the results fall in. Both methods switch on castKind(), and a kind without its own case,
 * such as a floating type, passes the operand through.
 */
#include "imagemath/CastWrapperTpl.h"

#include "imagemath/ShaderValues.h"

namespace Quorvane::ImageMath::internal
{
	ShaderValues CastWrapperGl::shaderValues() const
	{
		const ShaderValues operand = dynamic_cast<const UnaryWrapperBase&>(exprInterface()).operand().shaderValues();
		switch (castKind())
		{
			case PixelType::Byte: return operand.truncated(-128.0, 127.0);
			case PixelType::UByte: return operand.truncated(0.0, 255.0);
			case PixelType::Short: return operand.truncated(-32768.0, 32767.0);
			case PixelType::UShort: return operand.truncated(0.0, 65535.0);
			case PixelType::Int: return operand.truncated(-2147483648.0, 2147483647.0);
			case PixelType::UInt: return operand.truncated(0.0, 4294967295.0);
			default: return operand;
		}
	}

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
			// The mask wraps rather than clamps: 300 gives 44 and -1 gives 255.
			case PixelType::UByte:
				return "vec4(truncSaturated(" + operand + ") & 255)";
			case PixelType::UShort:
				return "vec4(truncSaturated(" + operand + ") & 65535)";
			// Xor and subtraction sign-extend the low byte: 200 ^ 128 is 72, less 128 gives -56,
			// while 100 becomes 228 and then 100 again. Short does the same with 16 bits.
			case PixelType::Byte:
				return "vec4(((truncSaturated(" + operand + ") & 255) ^ 128) - 128)";
			case PixelType::Short:
				return "vec4(((truncSaturated(" + operand + ") & 65535) ^ 32768) - 32768)";
			default:
				return operand;
		}
	}
} // namespace Quorvane::ImageMath::internal
