#pragma once
// What every node with one operand shares: it holds the operand, reads the operand's images,
// links the operand as its only child in the GL tree and converts by converting the operand.
// A node derives from OperandNodeTpl<Node, X, ExprHalf, GlHalf> with its own expression and GL
// halves, and gives `withOperand(y)`: the same node over another operand y.

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/GlExprInterface.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	template <typename Node, typename X, typename ExprHalf, typename GlHalf>
	class OperandNodeTpl : public ExprBaseTpl<Node>, public ExprHalf, public GlHalf
	{
	public:
		int numImgs() const override { return m_operand.numImgs(); }
		int deviceStrategy() const override { return m_operand.deviceStrategy(); }
		bool hasAllImages() const { return m_operand.hasAllImages(); }

		const X& operand() const override { return m_operand; }
		X& operand() override { return m_operand; }

		const ExprInterface& exprInterface() const override { return *this; }
		std::vector<GlExprInterface*> children() override { return {&m_operand}; }
		std::vector<const GlExprInterface*> children() const override { return {&m_operand}; }

		template <typename U> auto convertToMemImgExpr() const noexcept
		{
			return self().withOperand(m_operand.template convertToMemImgExpr<U>());
		}

		auto convertToSharedImgExpr(size_t index) const { return self().withOperand(m_operand.convertToSharedImgExpr(index)); }

	protected:
		/// `exprArgs` construct the expression half.
		template <typename... ExprArgs>
		explicit OperandNodeTpl(const X& operand, ExprArgs&&... exprArgs)
		    : ExprHalf(std::forward<ExprArgs>(exprArgs)...), m_operand(operand)
		{
		}
		OperandNodeTpl(const OperandNodeTpl&) = default;

		X m_operand;

	private:
		const Node& self() const { return static_cast<const Node&>(*this); }
	};
} // namespace Quorvane::ImageMath::internal
