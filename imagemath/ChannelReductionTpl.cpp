/*
 * Generates the shader side of folding an operand's channels into one value. Naming comes first,
 * then the definition that stores the operand's text in a local variable, and the folding text
 * reads only that variable. The operand is thus computed once, however many channels the fold
 * reads.
 */
#include "imagemath/ChannelReductionTpl.h"

#include "imagemath/ShaderValues.h"

#include <algorithm>
#include <typeinfo>

namespace Quorvane::ImageMath::internal
{
	std::string ChannelReductionGl::evalString(bool tag) const
	{
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		const auto& node = dynamic_cast<const ChannelReductionBase&>(exprInterface());
		// The clamp keeps the component lookup below within the four letters of "xyzw".
		const int count = std::clamp(operandChannels(), 0, 4);
		if (count == 0)
			return "vec4(0.0)";
		if (dynamic_cast<const ImgOps::length*>(&node.op()))
		{
			// The mask keeps unused components out of the length: two channels give vec4(1.0, 1.0,
			// 0.0, 0.0).
			std::string mask = "vec4(";
			for (int k = 0; k < 4; ++k)
				mask += std::string(k ? ", " : "") + (k < count ? "1.0" : "0.0");
			return "vec4(" + node.op().evalString("(" + glName() + " * " + mask + "))", "") + ")";
		}
		// Nests from the left, as the CPU fold does: three channels combine x with y, then that
		// result with z.
		std::string folded = glName() + ".x";
		for (int k = 1; k < count; ++k)
			folded = node.op().evalString(folded, glName() + "." + "xyzw"[k]);
		return "vec4(" + folded + ")";
	}

	ShaderValues ChannelReductionGl::shaderValues() const
	{
		const auto& node = dynamic_cast<const ChannelReductionBase&>(exprInterface());
		if (!dynamic_cast<const ImgOps::add*>(&node.op()))
			return ShaderValues::differing();
		const ShaderValues operand = node.operand().shaderValues();
		ShaderValues folded = operand;
		// The first channel is already in folded, so three channels take two sums.
		for (int k = 1; k < operandChannels(); ++k)
			folded = ShaderValues::sum(folded, operand);
		return folded;
	}

	void ChannelReductionGl::tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const
	{
		GlExprInterface::tagAndAssignNames(tags, counters, prefix);
		assignOwnName(tags, counters, prefix, "chred");
	}

	void ChannelReductionGl::getVariableDefinitionList(std::string& out, const std::vector<int>& indices,
	                                                   const std::string& prefix) const
	{
		// The operand's definitions must precede this one, whose initializer may use their
		// variables.
		GlExprInterface::getVariableDefinitionList(out, indices, prefix);
		if (!glFlag())
			return;
		const auto& node = dynamic_cast<const ChannelReductionBase&>(exprInterface());
		out += "\tvec4 " + glName() + " = vec4(" + node.operand().evalString(false) + ");\n";
	}
} // namespace Quorvane::ImageMath::internal
