/*
 * Builds one fragment program from an expression tree at construction and renders with it on each
 * run. The tree is held by reference, because every run asks it again for its uniform values. A
 * run does not set u_store itself.
 */
#include "imagemath/GlExpressionProgram.h"

#include "imagemath/GlExprInterface.h"

#include "sdk/gl/Texture.h"

namespace Quorvane::ImageMath::internal
{
	namespace
	{
		// 2147483520 is the largest float below 2^31, so the int conversion stays in range before
		// mix puts in the maximum. roundSaturated takes -2.5 to -2, then to -3.
		constexpr const char* helpers = R"(uniform vec2 u_store;
layout(location = 0) out vec4 q_result;
ivec4 saturatedInt(vec4 s)
{
	s = mix(s, vec4(0.0), isnan(s));
	ivec4 i = ivec4(clamp(s, vec4(-2147483648.0), vec4(2147483520.0)));
	return mix(i, ivec4(2147483647), greaterThanEqual(s, vec4(2147483648.0)));
}
ivec4 roundSaturated(vec4 s)
{
	vec4 whole = trunc(s);
	return saturatedInt(whole + sign(s) * step(0.5, abs(s - whole)));
}
ivec4 truncSaturated(vec4 s)
{
	return saturatedInt(trunc(s));
}
vec4 truncUnsigned(vec4 s)
{
	return abs(clamp(trunc(mix(s, vec4(0.0), isnan(s))), vec4(0.0), vec4(4294967295.0)));
}
)";
	} // namespace

	GlExpressionProgram::GlExpressionProgram(const GlExprInterface& expression, const std::string& store)
	    : m_expression(expression)
	{
		// The declarations and the value text use these names, so naming comes first.
		tagAndAssignNamesHelper(expression, "");
		std::string uniforms, variables;
		expression.getUniformDefinitionList(uniforms, {}, "");
		expression.getVariableDefinitionList(variables, {}, "");
		m_text = "#version 450 core\n" + uniforms + helpers + "void main()\n{\n" + variables +
		         "\tvec4 r = vec4(" + expression.evalString(false) + ");\n" + store + "}\n";
		m_program = std::make_unique<GL::ImageProgram>(GL::ShaderSource::fromText(m_text));
		m_program->setClearOutputEnabled(false);
	}

	bool GlExpressionProgram::isValid() const
	{
		return m_program->isValid();
	}

	bool GlExpressionProgram::run(GL::Texture& target)
	{
		if (!m_program->enable())
			return false;
		// False only means that nothing was set, as in a tree without uniforms.
		m_expression.setArguments(*m_program, {}, "");
		// The result is held back so that the program is disabled after a failure too.
		const bool ok = m_program->compute(target);
		m_program->disable();
		return ok;
	}
} // namespace Quorvane::ImageMath::internal
