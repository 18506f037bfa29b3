#pragma once
// A node that picks, reorders or repeats the channels of its operand: channel c of the node is
// channel indices[c] of the operand. {0} keeps the first channel, {2, 1, 0} reverses three and
// {0, 0, 0} spreads one channel over three.

#include "imagemath/Array.h"
#include "imagemath/EvalSupport.h"
#include "imagemath/OperandNodeTpl.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace Quorvane::ImageMath::internal
{
	/// Expression half of channel swizzles: the channel-index list.
	class ChannelSwizzleViewBase : public ExprInterface
	{
	public:
		const std::vector<size_t>& indices() const { return m_indices; }
		/// The largest index plus one: how many channels the operand must have; 0 for no index.
		size_t channelsRead() const;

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

	/// GL half of swizzles: the operand's vec4 with its components picked by the index list
	/// (indices from 3 on read the fourth component).
	class ChannelSwizzleViewGl : public GlExprInterface
	{
	public:
		std::string evalString(bool tag) const override;
		/// The operand's values, picked.
		ShaderValues shaderValues() const override;
	};

	template <typename X>
	class ChannelSwizzleViewTpl
	    : public OperandNodeTpl<ChannelSwizzleViewTpl<X>, X, ChannelSwizzleViewBase, ChannelSwizzleViewGl>
	{
		using OperandNode = OperandNodeTpl<ChannelSwizzleViewTpl<X>, X, ChannelSwizzleViewBase, ChannelSwizzleViewGl>;
		using OperandNode::m_operand;

	public:
		using Value = typename X::Value;
		static constexpr bool readsPosition = true;

		/// Indices are not checked against the operand's channels.
		ChannelSwizzleViewTpl(const X& operand, const std::vector<size_t>& indices)
		    : OperandNode(operand, indices), m_operandChannels(m_operand.imgDesc().channels)
		{
		}
		ChannelSwizzleViewTpl(const ChannelSwizzleViewTpl&) = default;

		int deviceStrategy() const override { return std::min(m_operand.deviceStrategy(), this->channelLimit()); }

		/// The node yields one channel per index. An image operand is read at the same voxel in
		/// its own grid, which must cover the node's voxels and hold every channel asked for; any
		/// other operand is read over the node's voxels with its own channel count.
		bool fitsLayout(const EvalLayout& layout) const
		{
			if (size_t(layout.channels) != this->indices().size())
				return false;
			if constexpr (isImageLeaf<X>)
			{
				const EvalLayout own = m_operand.leafLayout();
				return m_operand.hasAllImages() && own.covers(layout) && this->channelsRead() <= size_t(own.channels);
			}
			else if constexpr (isCoordinatesLeaf<X>)
				return true;
			else
				return this->channelsRead() <= size_t(m_operandChannels) &&
				       m_operand.fitsLayout(layout.withChannels(m_operandChannels));
		}

		/// Channel c of the node: channel indices[c] of the operand at the same voxel.
		auto eval(size_t index, const Eigen::Vector4i& position) const
		{
			const size_t channel = this->indices()[size_t(position[3])];
			if constexpr (isImageLeaf<X>)
				return m_operand.eval(position[0], position[1], position[2], int(channel));
			else
			{
				const size_t voxel = index / this->indices().size();
				return m_operand.eval(voxel * size_t(m_operandChannels) + channel,
				                      Eigen::Vector4i(position[0], position[1], position[2], int(channel)));
			}
		}

		/// The same channel picks over `operand`.
		template <typename Y> ChannelSwizzleViewTpl<Y> withOperand(const Y& operand) const { return {operand, this->indices()}; }

	private:
		/// The operand's channel count, the stride of its elements.
		int m_operandChannels;
	};
} // namespace Quorvane::ImageMath::internal
