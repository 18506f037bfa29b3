#pragma once
// A node that applies a one-operand functor (ImgOps::abs) to every value of its operand. Its
// values are computed in double, which is the element type it reports.

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/GlExprInterface.h"

#include "sdk/lib/PixelType.h"

#include <cstddef>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	/// Expression half of unary nodes: the stored result element type and type-free access to the
	/// operand and the functor.
	class UnaryOpBase : public ExprInterface
	{
	public:
		PixelType resultPixelType() const { return m_resultType; }

		/// The operand's descriptor with the node's result element type.
		ImageDescriptor imgDesc() const override;

		virtual const GlExprInterface& operand() const = 0;
		virtual GlExprInterface& operand() = 0;
		virtual const ImgOps::UnaryImgOpGl& op() const = 0;

	protected:
		explicit UnaryOpBase(PixelType resultType) : m_resultType(resultType) {}
		UnaryOpBase(const UnaryOpBase&) = default;

	private:
		PixelType m_resultType;
	};

	template <typename Op, typename X>
	class UnaryOpTpl : public ExprBaseTpl<UnaryOpTpl<Op, X>>, public UnaryOpBase, public GlExprInterface
	{
	public:
		using Value = double;

		UnaryOpTpl(const X& operand, const Op& op = Op())
		    : UnaryOpBase(Utils::pixelTypeId<double>()), m_operand(operand), m_op(op)
		{
		}
		/// Keeps the source's stored result type.
		UnaryOpTpl(const UnaryOpTpl&) = default;

		int numImgs() const override { return m_operand.numImgs(); }
		int deviceStrategy() const override { return m_operand.deviceStrategy(); }
		bool hasAllImages() const { return m_operand.hasAllImages(); }

		const X& operand() const override { return m_operand; }
		X& operand() override { return m_operand; }
		const Op& op() const override { return m_op; }

		const ExprInterface& exprInterface() const override { return *this; }
		std::vector<GlExprInterface*> children() override { return {&m_operand}; }
		std::vector<const GlExprInterface*> children() const override { return {&m_operand}; }

		template <typename U> auto convertToMemImgExpr() const noexcept
		{
			auto converted = m_operand.template convertToMemImgExpr<U>();
			return UnaryOpTpl<Op, decltype(converted)>(converted, m_op);
		}

		auto convertToSharedImgExpr(size_t index) const
		{
			auto converted = m_operand.convertToSharedImgExpr(index);
			return UnaryOpTpl<Op, decltype(converted)>(converted, m_op);
		}

	private:
		X m_operand;
		Op m_op;
	};
} // namespace Quorvane::ImageMath::internal
