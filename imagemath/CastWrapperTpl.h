#pragma once
// A node that converts the values of its operand to element type T, so that, for example, two
// 8-bit images are subtracted in float. It carries the target type only; converting the values is
// the evaluation's work. Its descriptor stays the operand's.

#include "imagemath/EvalSupport.h"
#include "imagemath/OperandNodeTpl.h"

#include "sdk/lib/image/PixelType.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Quorvane::ImageMath
{
	namespace internal
	{
		/// Expression half of one-operand wrapper nodes.
		class UnaryWrapperBase : public ExprInterface
		{
		public:
			virtual const GlExprInterface& operand() const = 0;
			virtual GlExprInterface& operand() = 0;
		};

		/// GL half of casts: the kind of conversion, one per target element type.
		class CastWrapperGl : public GlExprInterface
		{
		public:
			using CastType = PixelType;

			template <typename T> static constexpr CastType castType() { return Utils::pixelTypeId<T>(); }

			virtual CastType castKind() const = 0;

			/// The operand's text converted as the CPU does: integers truncate toward zero into a
			/// saturated int whose low bits the narrower types keep, floating types keep the value.
			std::string evalString(bool tag) const override;
			/// Floating casts keep the operand's values; integer casts truncate them into the type.
			ShaderValues shaderValues() const override;
		};

		template <typename X, typename T>
		class CastWrapperTpl : public OperandNodeTpl<CastWrapperTpl<X, T>, X, UnaryWrapperBase, CastWrapperGl>
		{
			using OperandNode = OperandNodeTpl<CastWrapperTpl<X, T>, X, UnaryWrapperBase, CastWrapperGl>;
			using OperandNode::m_operand;
			static_assert(Utils::pixelTypeId<T>() != PixelType::Unknown, "cast needs an element type");

		public:
			using Value = T;
			static constexpr bool readsPosition = X::readsPosition;

			explicit CastWrapperTpl(const X& operand) : OperandNode(operand) {}
			CastWrapperTpl(const CastWrapperTpl&) = default;

			/// The operand's descriptor, unchanged: it keeps the operand's element type, not T.
			ImageDescriptor imgDesc() const override { return m_operand.imgDesc(); }
			bool fitsLayout(const EvalLayout& layout) const { return m_operand.fitsLayout(layout); }
			T eval(size_t index, const Eigen::Vector4i& position) const
			{
				return castValue<T>(m_operand.eval(index, position));
			}

			PixelType castKind() const override { return CastWrapperGl::castType<T>(); }

			/// The same conversion of `operand`.
			template <typename Y> CastWrapperTpl<Y, T> withOperand(const Y& operand) const { return CastWrapperTpl<Y, T>(operand); }
		};
	} // namespace internal

	/// The values of `expression` converted to element type T.
	template <typename T, typename X> internal::CastWrapperTpl<X, T> cast(const ExprBaseTpl<X>& expression)
	{
		return internal::CastWrapperTpl<X, T>(expression.derived());
	}
} // namespace Quorvane::ImageMath
