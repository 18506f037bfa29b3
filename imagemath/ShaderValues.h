#pragma once
// What the GPU path knows about the values of a node: whether the float shader yields exactly
// the CPU's values. The CPU computes in double (in float where both operands are float, in
// 32-bit integers for integer constants) and rounds once when it stores; the shader computes in
// 32-bit float and may flush subnormal numbers to zero, need not honour NaN, may fuse a product
// with a sum and rounds quotients loosely. Both sides agree therefore only on values that float
// holds exactly and on operations whose exact result float holds again: integers and other
// multiples of a power of two with at most 24 significant bits ("grid" values). Other float
// values (those of a float frame, special ones included) agree only while they are moved
// unchanged or truncated to integers.
//
// Values that agree may still differ in the sign of a zero: the CPU's integer arithmetic has no
// −0 where the shader's float arithmetic gives one, and the shader compiler may turn the CPU's
// maximum (the left of two equal values) into a plain max that picks either of two zeros. The
// signs the shader's values can take are therefore tracked as well, and a value whose zeros may
// carry another sign than the CPU's says so; only a float store keeps that sign.

namespace Quorvane::ImageMath::internal
{
	class ShaderValues
	{
	public:
		/// The signs a value may have, as a set.
		enum Sign : unsigned
		{
			Negative = 1,
			NegativeZero = 2,
			PositiveZero = 4,
			Positive = 8,
			NonNegative = PositiveZero | Positive,
			NoNegativeZero = Negative | PositiveZero | Positive,
			AnySign = Negative | NegativeZero | PositiveZero | Positive
		};

		/// Values the shader may compute otherwise than the CPU.
		static ShaderValues differing() { return ShaderValues(Kind::Differing, 0.0, 0.0); }
		/// Multiples of `step` (a power of two) of magnitude at most `bound`, of the given signs;
		/// differing unless float holds every such value as a normal number or zero.
		static ShaderValues grid(double step, double bound, unsigned signs = AnySign);
		/// Integers of magnitude at most `bound`, of the given signs.
		static ShaderValues integers(double bound, unsigned signs = AnySign) { return grid(1.0, bound, signs); }
		/// The one value `value`: on the grid of its lowest significant bit when float holds it
		/// as a normal number or zero, any float when it is infinite, NaN or subnormal there,
		/// differing when float does not hold it.
		static ShaderValues constant(double value);
		/// Any float value, special ones included, that both sides hold bit for bit.
		static ShaderValues anyFloat() { return ShaderValues(Kind::AnyFloat, 0.0, 0.0); }

		/// Whether the values equal the CPU's (a zero perhaps with another sign, see zerosMatchCpu).
		bool matchesCpu() const { return m_kind != Kind::Differing; }
		/// Whether a zero also has the CPU's sign.
		bool zerosMatchCpu() const { return matchesCpu() && !m_zeroSignUnsure; }
		bool isGrid() const { return m_kind == Kind::Grid; }
		/// Largest magnitude of grid values.
		double bound() const { return m_bound; }
		/// The signs the shader's values may have.
		unsigned signs() const { return m_signs; }

		/// Values of a + b.
		static ShaderValues sum(const ShaderValues& a, const ShaderValues& b);
		/// Values of −a.
		ShaderValues negated() const;
		/// Values of a × b.
		static ShaderValues product(const ShaderValues& a, const ShaderValues& b);
		/// Values of the larger of a and b, the left of two equal ones. The shader may pick either
		/// of two zeros of opposite sign.
		static ShaderValues either(const ShaderValues& a, const ShaderValues& b);
		/// Values of |a|.
		ShaderValues magnitudes() const;
		/// 0 or 1 from comparing grid values.
		static ShaderValues truth(const ShaderValues& a, const ShaderValues& b);
		/// The values truncated toward zero into a saturated 32-bit integer of which an integer
		/// type in [lowest, highest] keeps the low bits (or saturates further, unsigned 32-bit).
		ShaderValues truncated(double lowest, double highest) const;
		/// The values as the CPU's integer arithmetic gives them: its zero is never −0.
		ShaderValues asCpuIntegers() const;

	private:
		enum class Kind
		{
			Differing,
			Grid,
			AnyFloat
		};
		ShaderValues(Kind kind, double step, double bound, unsigned signs = AnySign)
		    : m_kind(kind), m_step(step), m_bound(bound), m_signs(signs)
		{
		}
		/// The same values, their zeros of either sign and perhaps not the CPU's.
		ShaderValues withUnsureZeros() const;

		Kind m_kind;
		double m_step;
		double m_bound;
		unsigned m_signs;
		/// Whether a zero may carry another sign on the GPU than on the CPU.
		bool m_zeroSignUnsure = false;
	};
} // namespace Quorvane::ImageMath::internal
