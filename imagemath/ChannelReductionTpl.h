#pragma once
// A node that folds all channels of its operand into one with a two-operand functor:
// ImgOps::add gives the channel sum, ImgOps::length the Euclidean length. Its values are double.

#include "imagemath/EvalSupport.h"
#include "imagemath/OperandNodeTpl.h"

#include "sdk/lib/image/PixelType.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>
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

	/// GL half of channel reductions: the operand is computed once into a local vec4 variable
	/// of the node's name, whose channels the functor folds. Copies keep the name.
	class ChannelReductionGl : public GlNamed
	{
	public:
		/// Folds the variable's channels (length: the length of the channel vector).
		std::string evalString(bool tag) const override;
		/// Names the operand, then the variable ("chred" + counter).
		void tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const override;
		/// The operand's variables, then "vec4 <name> = <operand>;" when the node owns its name.
		void getVariableDefinitionList(std::string& out, const std::vector<int>& indices,
		                               const std::string& prefix) const override;
		/// A sum folds the operand's values channel by channel; a length differs.
		ShaderValues shaderValues() const override;

	protected:
		/// The channel count of the operand.
		virtual int operandChannels() const = 0;
	};

	template <typename Op, typename X>
	class ChannelReductionTpl
	    : public OperandNodeTpl<ChannelReductionTpl<Op, X>, X, ChannelReductionBase, ChannelReductionGl>
	{
		using OperandNode = OperandNodeTpl<ChannelReductionTpl<Op, X>, X, ChannelReductionBase, ChannelReductionGl>;
		using OperandNode::m_operand;

	public:
		using Value = double;
		static constexpr bool readsPosition = X::readsPosition;

		/// Starts with the GL name "uninitialized".
		ChannelReductionTpl(const X& operand, const Op& op = Op())
		    : OperandNode(operand), m_op(op), m_operandChannels(m_operand.imgDesc().channels)
		{
		}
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
		/// One channel out; the operand is read over the same voxels with all its channels.
		bool fitsLayout(const EvalLayout& layout) const
		{
			return layout.channels == 1 && m_operand.fitsLayout(layout.withChannels(m_operandChannels));
		}
		/// The fold of the operand's channels at the voxel: their sum, or with ImgOps::length the
		/// Euclidean length (0 without channels).
		double eval(size_t index, const Eigen::Vector4i& position) const
		{
			const size_t count = size_t(m_operandChannels);
			if constexpr (std::is_same_v<Op, ImgOps::length>)
			{
				double squares = 0.0, largest = 0.0;
				for (size_t k = 0; k < count; ++k)
				{
					const double v = channel(index, position, k);
					squares += v * v;
					largest = std::max(largest, std::abs(v));
				}
				// One test decides: squares in the normal range give the length at full precision.
				if (squares >= 0x1p-960 && squares <= std::numeric_limits<double>::max())
					return std::sqrt(squares);
				// A NaN channel, none but zeros, or an infinite one: no scaling changes the result.
				if (std::isnan(squares) || largest == 0.0 || std::isinf(largest))
					return std::isnan(squares) ? squares : largest;
				return scaledLength(index, position, largest);
			}
			else
			{
				double result = 0.0;
				for (size_t k = 0; k < count; ++k)
				{
					const double v = channel(index, position, k);
					result = k == 0 ? v : double(m_op(result, v));
				}
				return result;
			}
		}

		const Op& op() const override { return m_op; }

		/// The same fold over `operand`.
		template <typename Y> ChannelReductionTpl<Op, Y> withOperand(const Y& operand) const { return {operand, m_op}; }

	protected:
		int operandChannels() const override { return m_operandChannels; }

	private:
		double channel(size_t index, const Eigen::Vector4i& position, size_t k) const
		{
			return double(m_operand.eval(index * size_t(m_operandChannels) + k,
			                             Eigen::Vector4i(position[0], position[1], position[2], int(k))));
		}

		/// The length of channels whose squares leave the double range (above about 1e154, or so
		/// small that they lose digits): the channels read again in units of a power of two near
		/// `largest`, their largest magnitude, which is exact while the units stay normal.
		double scaledLength(size_t index, const Eigen::Vector4i& position, double largest) const
		{
			const int e = std::ilogb(largest);
			// Within the normal exponents the unit and its inverse are plain doubles and scaling is
			// a multiplication; a subnormal `largest` scales through ldexp.
			const bool normal = e > std::numeric_limits<double>::min_exponent && e < std::numeric_limits<double>::max_exponent - 1;
			const double down = normal ? std::ldexp(1.0, -e) : 0.0;
			double squares = 0.0;
			for (size_t k = 0; k < size_t(m_operandChannels); ++k)
			{
				const double c = channel(index, position, k);
				const double v = normal ? c * down : std::ldexp(c, -e);
				squares += v * v;
			}
			return normal ? std::sqrt(squares) * std::ldexp(1.0, e) : std::ldexp(std::sqrt(squares), e);
		}

		Op m_op;
		/// The operand's channel count, the stride of its elements.
		int m_operandChannels;
	};
} // namespace Quorvane::ImageMath::internal
