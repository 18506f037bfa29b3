#include "imagemath/ShaderValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::ImageMath::internal
{
	namespace
	{
		constexpr double significantSteps = 16777216.0; // 2^24: float's significand
		constexpr double smallestNormal = std::numeric_limits<float>::min();
		constexpr double largestFloat = std::numeric_limits<float>::max();

		/// The largest power of two that divides the finite, non-zero `value`.
		double lowestBit(double value)
		{
			int exponent = 0;
			double significand = std::frexp(std::abs(value), &exponent);
			// significand · 2^53 is an integer; halve it while it stays one.
			double bits = std::ldexp(significand, 53);
			exponent -= 53;
			while (std::fmod(bits, 2.0) == 0.0)
			{
				bits /= 2.0;
				++exponent;
			}
			return std::ldexp(1.0, exponent);
		}
	} // namespace

	ShaderValues ShaderValues::grid(double step, double bound)
	{
		if (!(step >= smallestNormal) || !(bound <= largestFloat) || !(bound <= step * significantSteps))
			return differing();
		return ShaderValues(Kind::Grid, step, bound);
	}

	ShaderValues ShaderValues::constant(double value)
	{
		if (!std::isfinite(value))
			return anyFloat();
		if (std::abs(value) > largestFloat || double(float(value)) != value)
			return differing();
		if (value == 0.0)
			return integers(0.0);
		if (std::abs(value) < smallestNormal)
			return anyFloat();
		return grid(lowestBit(value), std::abs(value));
	}

	ShaderValues ShaderValues::sum(const ShaderValues& a, const ShaderValues& b)
	{
		if (!a.isGrid() || !b.isGrid())
			return differing();
		return grid(std::min(a.m_step, b.m_step), a.m_bound + b.m_bound);
	}

	ShaderValues ShaderValues::product(const ShaderValues& a, const ShaderValues& b)
	{
		if (!a.isGrid() || !b.isGrid())
			return differing();
		// A zero factor: the product is a (signed) zero on both sides.
		if (a.m_bound == 0.0 || b.m_bound == 0.0)
			return integers(0.0);
		return grid(a.m_step * b.m_step, a.m_bound * b.m_bound);
	}

	ShaderValues ShaderValues::either(const ShaderValues& a, const ShaderValues& b)
	{
		if (!a.isGrid() || !b.isGrid())
			return differing();
		return grid(std::min(a.m_step, b.m_step), std::max(a.m_bound, b.m_bound));
	}

	ShaderValues ShaderValues::truth(const ShaderValues& a, const ShaderValues& b)
	{
		return a.isGrid() && b.isGrid() ? integers(1.0) : differing();
	}

	ShaderValues ShaderValues::truncated(double lowest, double highest) const
	{
		const double range = std::max(-lowest, highest);
		switch (m_kind)
		{
			case Kind::Grid:
				// Inside the type's range truncation keeps whole values and drops fractions.
				if (m_bound <= highest && -m_bound >= lowest)
					return m_step >= 1.0 ? *this : integers(std::floor(m_bound));
				return integers(range);
			case Kind::AnyFloat:
				return integers(range);
			default:
				return differing();
		}
	}
} // namespace Quorvane::ImageMath::internal
