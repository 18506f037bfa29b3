#pragma once
// A node that picks, reorders or repeats the channels of its operand: channel c of the node is
// channel indices[c] of the operand. {0} keeps the first channel, {2, 1, 0} reverses three and
// {0, 0, 0} spreads one channel over three.

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/GlExprInterface.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	/// Expression half of channel swizzles: the channel-index list.
	class ChannelSwizzleViewBase : public ExprInterface
	{
	public:
		const std::vector<size_t>& indices() const { return m_indices; }

		/// The operand's descriptor with one channel per index.
		ImageDescriptor imgDesc() const override;

		virtual GlExprInterface& operand() = 0;
		virtual const GlExprInterface& operand() const = 0;

	protected:
		explicit ChannelSwizzleViewBase(const std::vector<size_t>& indices) : m_indices(indices) {}
		ChannelSwizzleViewBase(const ChannelSwizzleViewBase&) = default;

		/// The GPU takes at most four channels per value.
		int channelLimit() const { return m_indices.size() <= 4 ? AnyDevice : CpuOnly; }

	private:
		std::vector<size_t> m_indices;
	};

	template <typename X>
	class ChannelSwizzleViewTpl : public ExprBaseTpl<ChannelSwizzleViewTpl<X>>,
	                              public ChannelSwizzleViewBase,
	                              public GlExprInterface
	{
	public:
		using Value = typename X::Value;

		/// Indices are not checked against the operand's channels.
		ChannelSwizzleViewTpl(const X& operand, const std::vector<size_t>& indices)
		    : ChannelSwizzleViewBase(indices), m_operand(operand)
		{
		}
		ChannelSwizzleViewTpl(const ChannelSwizzleViewTpl&) = default;

		int numImgs() const override { return m_operand.numImgs(); }
		int deviceStrategy() const override { return std::min(m_operand.deviceStrategy(), channelLimit()); }
		bool hasAllImages() const { return m_operand.hasAllImages(); }

		X& operand() override { return m_operand; }
		const X& operand() const override { return m_operand; }

		const ExprInterface& exprInterface() const override { return *this; }
		std::vector<GlExprInterface*> children() override { return {&m_operand}; }
		std::vector<const GlExprInterface*> children() const override { return {&m_operand}; }

		template <typename U> auto convertToMemImgExpr() const noexcept
		{
			auto converted = m_operand.template convertToMemImgExpr<U>();
			return ChannelSwizzleViewTpl<decltype(converted)>(converted, indices());
		}

		auto convertToSharedImgExpr(size_t index) const
		{
			auto converted = m_operand.convertToSharedImgExpr(index);
			return ChannelSwizzleViewTpl<decltype(converted)>(converted, indices());
		}

	private:
		X m_operand;
	};
} // namespace Quorvane::ImageMath::internal
