#pragma once
// Functors that name the operation of an operator node. They carry no data; a node holds one by
// value so that its type spells the operation. Each gives the CPU value of its operation on the
// operands' value types (the result type of that call is the node's value type) and its GLSL
// text over the operands' texts (see GlExprInterface for the types those texts have).

#include "imagemath/ShaderValues.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace Quorvane::ImageMath::ImgOps
{
	namespace detail
	{
		/// The type two operand values are combined in: double when either is double, else float
		/// when either is float, else a 64-bit integer, wide enough for any two 32-bit operands.
		template <typename A, typename B>
		using Common = std::conditional_t<
		    std::is_same_v<A, double> || std::is_same_v<B, double>, double,
		    std::conditional_t<std::is_same_v<A, float> || std::is_same_v<B, float>, float, int64_t>>;

		/// An integer result as an int value: saturated into 32 bits, as an int element stores it.
		inline int32_t toInt(int64_t value)
		{
			constexpr int64_t lo = std::numeric_limits<int32_t>::lowest(), hi = std::numeric_limits<int32_t>::max();
			return int32_t(value < lo ? lo : (value > hi ? hi : value));
		}

		/// `combine` applied to both values in their common type; integer results become int.
		template <typename A, typename B, typename F> auto arithmetic(A a, B b, F combine)
		{
			using C = Common<A, B>;
			if constexpr (std::is_integral_v<C>)
				return toInt(combine(C(a), C(b)));
			else
				return C(combine(C(a), C(b)));
		}
	} // namespace detail

	/// Base of the two-operand functors.
	class BinaryImgOpGl
	{
	public:
		virtual ~BinaryImgOpGl() = default;
		/// GLSL text of the operation on the operand texts `a` and `b`.
		virtual std::string evalString(const std::string& a, const std::string& b) const = 0;
		/// The values of that text over operands with values `a` and `b`; by default differing.
		virtual internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const;
		/// Whether the operation yields a logical 0/1 result, recorded as unsigned 8-bit.
		static constexpr bool booleanResult = false;
	};

	/// Base of the one-operand functors.
	class UnaryImgOpGl
	{
	public:
		virtual ~UnaryImgOpGl() = default;
		/// GLSL text of the operation on the operand text `a`.
		virtual std::string evalString(const std::string& a) const = 0;
		/// The values of that text over an operand with values `a`; by default differing.
		virtual internal::ShaderValues shaderValues(const internal::ShaderValues& a) const;
	};

	class minus : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const
		{
			return detail::arithmetic(a, b, [](auto l, auto r) { return l - r; });
		}
	};

	class add : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const
		{
			return detail::arithmetic(a, b, [](auto l, auto r) { return l + r; });
		}
	};

	class mult : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const
		{
			return detail::arithmetic(a, b, [](auto l, auto r) { return l * r; });
		}
	};

	/// Floating division gives an infinity or NaN for a zero divisor. Integer division truncates
	/// toward zero; a zero divisor gives what an int element stores for that infinity or NaN (the
	/// largest or smallest int, or 0 for 0 / 0), never a trap.
	class divide : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const
		{
			return detail::arithmetic(a, b,
			                          [](auto l, auto r)
			                          {
				                          if constexpr (std::is_integral_v<decltype(l)>)
				                          {
					                          if (r == 0)
						                          return l > 0 ? std::numeric_limits<int64_t>::max()
						                                       : (l < 0 ? std::numeric_limits<int64_t>::lowest() : 0);
				                          }
				                          return l / r;
			                          });
		}
	};

	/// The right operand when the left one is smaller, else the left one (so a NaN on the left
	/// wins and a NaN on the right loses).
	class max : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const
		{
			return detail::arithmetic(a, b, [](auto l, auto r) { return l < r ? r : l; });
		}
	};

	class greater : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const override;
		static constexpr bool booleanResult = true;
		template <typename A, typename B> uint8_t operator()(A a, B b) const
		{
			using C = detail::Common<A, B>;
			return C(a) > C(b) ? 1 : 0;
		}
	};

	class less : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const override;
		static constexpr bool booleanResult = true;
		template <typename A, typename B> uint8_t operator()(A a, B b) const
		{
			using C = detail::Common<A, B>;
			return C(a) < C(b) ? 1 : 0;
		}
	};

	class binaryAnd : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a, const internal::ShaderValues& b) const override;
		static constexpr bool booleanResult = true;
		template <typename A, typename B> uint8_t operator()(A a, B b) const { return a != 0 && b != 0 ? 1 : 0; }
	};

	/// Euclidean length of two values; folded over the channels of a value it gives the length of
	/// the channel vector.
	class length : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		template <typename A, typename B> double operator()(A a, B b) const { return std::hypot(double(a), double(b)); }
	};

	class abs : public UnaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a) const override;
		internal::ShaderValues shaderValues(const internal::ShaderValues& a) const override;
		template <typename A> double operator()(A a) const { return std::abs(double(a)); }
	};
} // namespace Quorvane::ImageMath::ImgOps
