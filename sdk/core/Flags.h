#pragma once
// A set of bits named by an enumeration whose values are single bits (or combinations of them).

#include <initializer_list>
#include <type_traits>

namespace Quorvane
{
	template <typename E>
	class Flags
	{
		static_assert(std::is_enum_v<E>, "Flags needs an enumeration type");

	public:
		using Bits = std::make_unsigned_t<std::underlying_type_t<E>>;

		constexpr Flags() = default;
		constexpr Flags(E flag)
			: m_bits(static_cast<Bits>(flag))
		{
		}
		constexpr Flags(std::initializer_list<E> flags)
		{
			for (E f : flags)
				m_bits |= static_cast<Bits>(f);
		}
		static constexpr Flags fromBits(Bits bits)
		{
			Flags f;
			f.m_bits = bits;
			return f;
		}

		constexpr Bits bits() const { return m_bits; }
		constexpr bool isEmpty() const { return m_bits == 0; }

		/// True when every bit of `flag` is set (a flag of value 0 is only "set" in an empty set).
		constexpr bool test(E flag) const
		{
			Bits b = static_cast<Bits>(flag);
			return b == 0 ? m_bits == 0 : (m_bits & b) == b;
		}
		/// True when at least one bit of `flags` is set.
		constexpr bool testAny(Flags flags) const { return (m_bits & flags.m_bits) != 0; }

		constexpr Flags& set(E flag, bool on = true)
		{
			if (on)
				m_bits |= static_cast<Bits>(flag);
			else
				clear(flag);
			return *this;
		}
		constexpr Flags& clear(E flag)
		{
			m_bits &= static_cast<Bits>(~static_cast<Bits>(flag));
			return *this;
		}

		constexpr Flags& operator|=(Flags other)
		{
			m_bits |= other.m_bits;
			return *this;
		}
		constexpr Flags& operator&=(Flags other)
		{
			m_bits &= other.m_bits;
			return *this;
		}
		friend constexpr Flags operator|(Flags a, Flags b) { return a |= b; }
		friend constexpr Flags operator&(Flags a, Flags b) { return a &= b; }
		friend constexpr bool operator==(Flags a, Flags b) = default;

	private:
		Bits m_bits = 0;
	};
}
