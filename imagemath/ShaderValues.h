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

namespace Quorvane::ImageMath::internal
{
	class ShaderValues
	{
	public:
		/// Values the shader may compute otherwise than the CPU.
		static ShaderValues differing() { return ShaderValues(Kind::Differing, 0.0, 0.0); }
		/// Multiples of `step` (a power of two) of magnitude at most `bound`; differing unless
		/// float holds every such value as a normal number or zero.
		static ShaderValues grid(double step, double bound);
		/// Integers of magnitude at most `bound`.
		static ShaderValues integers(double bound) { return grid(1.0, bound); }
		/// The one value `value`: on the grid of its lowest significant bit when float holds it
		/// as a normal number or zero, any float when it is infinite, NaN or subnormal there,
		/// differing when float does not hold it.
		static ShaderValues constant(double value);
		/// Any float value, special ones included, that both sides hold bit for bit.
		static ShaderValues anyFloat() { return ShaderValues(Kind::AnyFloat, 0.0, 0.0); }

		bool matchesCpu() const { return m_kind != Kind::Differing; }
		bool isGrid() const { return m_kind == Kind::Grid; }
		/// Largest magnitude of grid values.
		double bound() const { return m_bound; }

		/// Values of a + b or a − b.
		static ShaderValues sum(const ShaderValues& a, const ShaderValues& b);
		/// Values of a × b.
		static ShaderValues product(const ShaderValues& a, const ShaderValues& b);
		/// Values that are one of a or b (the larger).
		static ShaderValues either(const ShaderValues& a, const ShaderValues& b);
		/// 0 or 1 from comparing grid values.
		static ShaderValues truth(const ShaderValues& a, const ShaderValues& b);
		/// The values truncated toward zero into a saturated 32-bit integer of which an integer
		/// type in [lowest, highest] keeps the low bits (or saturates further, unsigned 32-bit).
		ShaderValues truncated(double lowest, double highest) const;

	private:
		enum class Kind
		{
			Differing,
			Grid,
			AnyFloat
		};
		ShaderValues(Kind kind, double step, double bound) : m_kind(kind), m_step(step), m_bound(bound) {}

		Kind m_kind;
		double m_step;
		double m_bound;
	};
} // namespace Quorvane::ImageMath::internal
