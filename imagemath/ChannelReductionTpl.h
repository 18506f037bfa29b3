#pragma once
// A node that folds all channels of its operand into one with a two-operand functor:
// ImgOps::add gives the channel sum, ImgOps::length the Euclidean length. Its values are double.

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/GlExprInterface.h"

#include "sdk/lib/PixelType.h"

#include <cstddef>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	/// Expression half of channel reductions: type-free access to the operand and the functor.
	class ChannelReductionBase : public ExprInterface
	{
	public:
		virtual const GlExprInterface& operand() const = 0;
		virtual GlExprInterface& operand() = 0;
		virtual const ImgOps::BinaryImgOpGl& op() const = 0;
	};

	/// The GL half names the reduction's variable in generated code; copies keep that name.
	template <typename Op, typename X>
	class ChannelReductionTpl : public ExprBaseTpl<ChannelReductionTpl<Op, X>>,
	                            public ChannelReductionBase,
	                            public GlNamed
	{
	public:
		using Value = double;

		/// Starts with the GL name "uninitialized".
		ChannelReductionTpl(const X& operand, const Op& op = Op()) : m_operand(operand), m_op(op) {}
		/// Keeps the source's GL name and flag.
		ChannelReductionTpl(const ChannelReductionTpl&) = default;

		/// The operand's descriptor with one channel of double.
		ImageDescriptor imgDesc() const override
		{
			ImageDescriptor result = m_operand.imgDesc();
			result.pixelType = Utils::pixelTypeId<double>();
			result.channels = 1;
			return result;
		}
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
			return ChannelReductionTpl<Op, decltype(converted)>(converted, m_op);
		}

		auto convertToSharedImgExpr(size_t index) const
		{
			auto converted = m_operand.convertToSharedImgExpr(index);
			return ChannelReductionTpl<Op, decltype(converted)>(converted, m_op);
		}

	private:
		X m_operand;
		Op m_op;
	};
} // namespace Quorvane::ImageMath::internal
