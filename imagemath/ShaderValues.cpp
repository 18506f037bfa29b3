/*
 * Tracks, node by node, whether the shader's float results equal the CPU's, by carrying a step, a
 * bound and a set of possible signs through each operation. Operations on grid values derive a new
 * step and bound and pass them to grid, which gives up once float can no longer hold every such
 * value. Differing values stay differing through sums, products, maxima, comparisons and
 * truncation, so one inexact operand marks the whole result. Signs are combined apart from
 * magnitudes, because equal values may still be zeros of opposite sign.
 */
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

		constexpr unsigned signClasses[] = {ShaderValues::Negative, ShaderValues::NegativeZero,
		                                    ShaderValues::PositiveZero, ShaderValues::Positive};

		/// The signs of `combine` over every pair of sign classes that a and b may have.
		template <typename Combine> unsigned combinedSigns(unsigned a, unsigned b, Combine combine)
		{
			// Signs are enumerated pair by pair, so the result is a superset: it ignores which
			// values really occur together.
			unsigned result = 0;
			for (unsigned x : signClasses)
				for (unsigned y : signClasses)
					if ((a & x) && (b & y))
						result |= combine(x, y);
			return result;
		}

		/// IEEE sums: opposite signs may cancel to +0, −0 only from two −0.
		unsigned sumSigns(unsigned x, unsigned y)
		{
			const unsigned zeros = ShaderValues::NegativeZero | ShaderValues::PositiveZero;
			if ((x & zeros) && (y & zeros))
				return x == ShaderValues::NegativeZero && y == ShaderValues::NegativeZero ? ShaderValues::NegativeZero
				                                                                          : ShaderValues::PositiveZero;
			if (x & zeros)
				return y;
			if (y & zeros)
				return x;
			return x == y ? x : unsigned(ShaderValues::NoNegativeZero);
		}

		/// IEEE products of grid values (never an underflow): the signs multiply, a zero stays zero.
		unsigned productSigns(unsigned x, unsigned y)
		{
			const bool negative = bool(x & (ShaderValues::Negative | ShaderValues::NegativeZero)) !=
			                      bool(y & (ShaderValues::Negative | ShaderValues::NegativeZero));
			const bool zero = (x | y) & (ShaderValues::NegativeZero | ShaderValues::PositiveZero);
			if (zero)
				return negative ? ShaderValues::NegativeZero : ShaderValues::PositiveZero;
			return negative ? ShaderValues::Negative : ShaderValues::Positive;
		}

		unsigned negatedSigns(unsigned signs)
		{
			unsigned result = 0;
			if (signs & ShaderValues::Negative)
				result |= ShaderValues::Positive;
			if (signs & ShaderValues::Positive)
				result |= ShaderValues::Negative;
			if (signs & ShaderValues::NegativeZero)
				result |= ShaderValues::PositiveZero;
			if (signs & ShaderValues::PositiveZero)
				result |= ShaderValues::NegativeZero;
			return result;
		}
	} // namespace

	ShaderValues ShaderValues::grid(double step, double bound, unsigned signs)
	{
		// The negated comparisons also reject NaN. With step 1, a bound of 16777216 passes and
		// 16777217 does not, as it needs a 25th significant bit. That step is a power of two is
		// left to the caller.
		if (!(step >= smallestNormal) || !(bound <= largestFloat) || !(bound <= step * significantSteps))
			return differing();
		return ShaderValues(Kind::Grid, step, bound, signs);
	}

	ShaderValues ShaderValues::constant(double value)
	{
		if (!std::isfinite(value))
			return anyFloat();
		// The range test comes first so that the cast to float is only made for values float can
		// reach. 0.1 fails the round trip and differs; 0.75 passes and ends as step 0.25, bound
		// 0.75.
		if (std::abs(value) > largestFloat || double(float(value)) != value)
			return differing();
		if (value == 0.0)
			return integers(0.0, std::signbit(value) ? NegativeZero : PositiveZero);
		if (std::abs(value) < smallestNormal)
			return anyFloat();
		return grid(lowestBit(value), std::abs(value), value < 0.0 ? Negative : Positive);
	}

	ShaderValues ShaderValues::withUnsureZeros() const
	{
		ShaderValues result = *this;
		result.m_signs |= NegativeZero | PositiveZero;
		result.m_zeroSignUnsure = true;
		return result;
	}

	ShaderValues ShaderValues::sum(const ShaderValues& a, const ShaderValues& b)
	{
		if (!a.isGrid() || !b.isGrid())
			return differing();
		// Every sum is a multiple of the finer step: halves up to 3 plus integers up to 10 give
		// step 0.5 and bound 13.
		ShaderValues result = grid(std::min(a.m_step, b.m_step), a.m_bound + b.m_bound, combinedSigns(a.m_signs, b.m_signs, sumSigns));
		// A zero of unsure sign decides the sign of the sum only where the other term is −0.
		if ((a.m_zeroSignUnsure && (b.m_signs & NegativeZero)) || (b.m_zeroSignUnsure && (a.m_signs & NegativeZero)))
			result = result.withUnsureZeros();
		return result;
	}

	ShaderValues ShaderValues::negated() const
	{
		ShaderValues result = *this;
		result.m_signs = negatedSigns(m_signs);
		return result;
	}

	ShaderValues ShaderValues::product(const ShaderValues& a, const ShaderValues& b)
	{
		if (!a.isGrid() || !b.isGrid())
			return differing();
		// A zero bound is handled apart because the product of two small steps could fall below
		// the normal range and make grid reject a result that is plainly zero. Otherwise steps and
		// bounds multiply: step 0.25, bound 0.75 times step 2, bound 6 gives step 0.5, bound 4.5.
		const unsigned signs = combinedSigns(a.m_signs, b.m_signs, productSigns);
		// A zero factor: the product is a (signed) zero on both sides.
		ShaderValues result = a.m_bound == 0.0 || b.m_bound == 0.0
		                          ? integers(0.0, signs & (NegativeZero | PositiveZero))
		                          : grid(a.m_step * b.m_step, a.m_bound * b.m_bound, signs);
		if (a.m_zeroSignUnsure || b.m_zeroSignUnsure)
			result = result.withUnsureZeros();
		return result;
	}

	ShaderValues ShaderValues::either(const ShaderValues& a, const ShaderValues& b)
	{
		if (!a.isGrid() || !b.isGrid())
			return differing();
		// The result is one of the operands, so the larger bound is enough, but the finer step is
		// needed to cover both.
		ShaderValues result = grid(std::min(a.m_step, b.m_step), std::max(a.m_bound, b.m_bound), a.m_signs | b.m_signs);
		const bool opposedZeros = ((a.m_signs & NegativeZero) && (b.m_signs & PositiveZero)) ||
		                          ((a.m_signs & PositiveZero) && (b.m_signs & NegativeZero));
		if (opposedZeros || a.m_zeroSignUnsure || b.m_zeroSignUnsure)
			result = result.withUnsureZeros();
		return result;
	}

	ShaderValues ShaderValues::magnitudes() const
	{
		ShaderValues result = *this;
		result.m_signs = (m_signs & (Negative | Positive) ? unsigned(Positive) : 0u) |
		                 (m_signs & (NegativeZero | PositiveZero) ? unsigned(PositiveZero) : 0u);
		// An absolute value turns either zero into +0 on both sides, which settles any earlier
		// doubt.
		result.m_zeroSignUnsure = false;
		return result;
	}

	ShaderValues ShaderValues::truth(const ShaderValues& a, const ShaderValues& b)
	{
		// Comparisons treat −0 and +0 as equal, so unsure zeros in the operands do not carry over.
		return a.isGrid() && b.isGrid() ? integers(1.0, NonNegative) : differing();
	}

	ShaderValues ShaderValues::asCpuIntegers() const
	{
		return m_signs & NegativeZero ? withUnsureZeros() : *this;
	}

	ShaderValues ShaderValues::truncated(double lowest, double highest) const
	{
		// The largest magnitude the type can hold: 128 for [-128, 127]. For 32-bit types it
		// exceeds 2^24, so falling back to the whole range gives differing.
		const double range = std::max(-lowest, highest);
		// Integers have no −0: the shader's integer conversion gives +0 as the CPU does.
		const unsigned signs = lowest < 0.0 ? NoNegativeZero : NonNegative;
		switch (m_kind)
		{
			case Kind::Grid:
				// Inside the type's range truncation keeps whole values and drops fractions.
				if (m_bound <= highest && -m_bound >= lowest)
					return m_step >= 1.0 ? grid(m_step, m_bound, signs) : integers(std::floor(m_bound), signs);
				// Values may leave the type's range and wrap, so only the range itself bounds
				// them. Any non-zero bound ends here for an unsigned type, since the test assumes
				// negative values too.
				return integers(range, signs);
			case Kind::AnyFloat:
				return integers(range, signs);
			default:
				return differing();
		}
	}
} // namespace Quorvane::ImageMath::internal
