#include "imagemath/ImgOps.h"

namespace Quorvane::ImageMath::ImgOps
{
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

	std::string max::evalString(const std::string& a, const std::string& b) const
	{
		return "max((" + a + "), (" + b + "))";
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

	std::string abs::evalString(const std::string& a) const
	{
		return "abs(" + a + ")";
	}
} // namespace Quorvane::ImageMath::ImgOps
