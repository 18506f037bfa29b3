#pragma once
// Functors that name the operation of an operator node. They carry no data; a node holds one by
// value so that its type spells the operation. Each gives the CPU value of its operation on the
// operands' value types (the result type of that call is the node's value type) and its GLSL
// text over the operands' texts (see GlExprInterface for the types those texts have).

#include <cmath>
#include <cstdint>
#include <string>

namespace Quorvane::ImageMath::ImgOps
{
	/// Base of the two-operand functors.
	class BinaryImgOpGl
	{
	public:
		virtual ~BinaryImgOpGl() = default;
		/// GLSL text of the operation on the operand texts `a` and `b`.
		virtual std::string evalString(const std::string& a, const std::string& b) const = 0;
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
	};

	class minus : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const { return a - b; }
	};

	class add : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const { return a + b; }
	};

	class mult : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const { return a * b; }
	};

	class divide : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const { return a / b; }
	};

	/// The right operand when the left one is smaller, else the left one (so a NaN on the left
	/// wins and a NaN on the right loses).
	class max : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		template <typename A, typename B> auto operator()(A a, B b) const { return a < b ? b : a; }
	};

	class greater : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		static constexpr bool booleanResult = true;
		template <typename A, typename B> uint8_t operator()(A a, B b) const { return a > b ? 1 : 0; }
	};

	class less : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
		static constexpr bool booleanResult = true;
		template <typename A, typename B> uint8_t operator()(A a, B b) const { return a < b ? 1 : 0; }
	};

	class binaryAnd : public BinaryImgOpGl
	{
	public:
		std::string evalString(const std::string& a, const std::string& b) const override;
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
		template <typename A> double operator()(A a) const { return std::abs(double(a)); }
	};
} // namespace Quorvane::ImageMath::ImgOps
