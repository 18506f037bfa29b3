#include "imagemath/ImgOps.h"

namespace Quorvane::ImageMath::ImgOps
{
	using internal::ShaderValues;

	namespace
	{
		/// 1 where a channel of the value is not zero, else 0, as vec4.
		std::string truth(const std::string& a) { return "vec4(notEqual(vec4(" + a + "), vec4(0.0)))"; }
	} // namespace

	std::string minus::evalString(const std::string& a, const std::string& b) const
	{
		return "(" + a + ")-(" + b + ")";
	}

	std::string add::evalString(const std::string& a, const std::string& b) const
	{
		return "(" + a + ")+(" + b + ")";
	}

	std::string mult::evalString(const std::string& a, const std::string& b) const
	{
		return "(" + a + ")*(" + b + ")";
	}

	std::string divide::evalString(const std::string& a, const std::string& b) const
	{
		return "(" + a + ")/(" + b + ")";
	}

	// The CPU's rule, not GLSL's max: the right value only where the left one is smaller, so a
	// NaN on the left and the left of two zeros of opposite sign are kept. A compiler may still
	// make this a plain max; the values (ShaderValues::either) say when that can matter.
	std::string max::evalString(const std::string& a, const std::string& b) const
	{
		const std::string l = "vec4(" + a + ")", r = "vec4(" + b + ")";
		return "mix(" + l + ", " + r + ", lessThan(" + l + ", " + r + "))";
	}

	// GLSL compares vectors only through greaterThan/lessThan, which want two vectors of one
	// type and yield booleans: both sides are widened to vec4 and the result turned into 0 or 1.
	std::string greater::evalString(const std::string& a, const std::string& b) const
	{
		return "vec4(greaterThan(vec4(" + a + "), vec4(" + b + ")))";
	}

	std::string less::evalString(const std::string& a, const std::string& b) const
	{
		return "vec4(lessThan(vec4(" + a + "), vec4(" + b + ")))";
	}

	// GLSL's && takes two scalar booleans; per channel, the product of the two truth values.
	std::string binaryAnd::evalString(const std::string& a, const std::string& b) const
	{
		return "(" + truth(a) + " * " + truth(b) + ")";
	}

	std::string length::evalString(const std::string& a, const std::string&) const
	{
		return "length( " + a + ")";
	}

	ShaderValues BinaryImgOpGl::shaderValues(const ShaderValues&, const ShaderValues&) const
	{
		return ShaderValues::differing();
	}

	ShaderValues UnaryImgOpGl::shaderValues(const ShaderValues&) const
	{
		return ShaderValues::differing();
	}

	ShaderValues minus::shaderValues(const ShaderValues& a, const ShaderValues& b) const
	{
		return ShaderValues::sum(a, b.negated());
	}

	ShaderValues add::shaderValues(const ShaderValues& a, const ShaderValues& b) const
	{
		return ShaderValues::sum(a, b);
	}

	ShaderValues mult::shaderValues(const ShaderValues& a, const ShaderValues& b) const
	{
		return ShaderValues::product(a, b);
	}

	ShaderValues max::shaderValues(const ShaderValues& a, const ShaderValues& b) const
	{
		return ShaderValues::either(a, b);
	}

	ShaderValues greater::shaderValues(const ShaderValues& a, const ShaderValues& b) const
	{
		return ShaderValues::truth(a, b);
	}

	ShaderValues less::shaderValues(const ShaderValues& a, const ShaderValues& b) const
	{
		return ShaderValues::truth(a, b);
	}

	ShaderValues binaryAnd::shaderValues(const ShaderValues& a, const ShaderValues& b) const
	{
		return ShaderValues::truth(a, b);
	}

	ShaderValues abs::shaderValues(const ShaderValues& a) const
	{
		return a.isGrid() ? a.magnitudes() : ShaderValues::differing();
	}

	std::string abs::evalString(const std::string& a) const
	{
		return "abs(" + a + ")";
	}
} // namespace Quorvane::ImageMath::ImgOps
