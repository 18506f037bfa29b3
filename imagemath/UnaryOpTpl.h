#pragma once
// A node that applies a one-operand functor (ImgOps::abs) to every value of its operand. Its
// values are computed in double, which is the element type it reports.

#include "imagemath/EvalSupport.h"
#include "imagemath/OperandNodeTpl.h"

#include "sdk/lib/image/PixelType.h"

#include <cstddef>
#include <string>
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

	/// GL half of unary nodes: holds nothing and reaches the operand and the functor through the
	/// node's expression half. Naming, declarations and arguments are the operand's.
	class UnaryOpGl : public GlExprInterface
	{
	public:
		/// The functor's text over the operand's text (no parentheses of its own).
		std::string evalString(bool tag) const override;
		void tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const override;
		void getUniformDefinitionList(std::string& out, const std::vector<int>& indices,
		                              const std::string& prefix) const override;
		void getVariableDefinitionList(std::string& out, const std::vector<int>& indices,
		                               const std::string& prefix) const override;
		bool setArguments(GL::Program& program, const std::vector<int>& indices,
		                  const std::string& prefix) const override;
		/// The functor's rule over the operand's values.
		ShaderValues shaderValues() const override;

	private:
		const UnaryOpBase& node() const;
	};

	template <typename Op, typename X>
	class UnaryOpTpl : public OperandNodeTpl<UnaryOpTpl<Op, X>, X, UnaryOpBase, UnaryOpGl>
	{
		using OperandNode = OperandNodeTpl<UnaryOpTpl<Op, X>, X, UnaryOpBase, UnaryOpGl>;
		using OperandNode::m_operand;

	public:
		using Value = double;
		static constexpr bool readsPosition = X::readsPosition;

		UnaryOpTpl(const X& operand, const Op& op = Op())
		    : OperandNode(operand, Utils::pixelTypeId<double>()), m_op(op)
		{
		}
		/// Keeps the source's stored result type.
		UnaryOpTpl(const UnaryOpTpl&) = default;

		bool fitsLayout(const EvalLayout& layout) const { return m_operand.fitsLayout(layout); }
		double eval(size_t index, const Eigen::Vector4i& position) const
		{
			return m_op(m_operand.eval(index, position));
		}

		const Op& op() const override { return m_op; }

		/// The same functor over `operand`.
		template <typename Y> UnaryOpTpl<Op, Y> withOperand(const Y& operand) const { return {operand, m_op}; }

	private:
		Op m_op;
	};
} // namespace Quorvane::ImageMath::internal
