/*
 * Picks an operand's channels by a list of indices, which may reorder or repeat them. The shader
 * text is a swizzle filled up to a vec4, and the descriptor takes its channel count from the
 * list's length.
 */
#include "imagemath/ChannelSwizzleViewTpl.h"

#include "imagemath/ShaderValues.h"

#include <algorithm>

namespace Quorvane::ImageMath::internal
{
	size_t ChannelSwizzleViewBase::channelsRead() const
	{
		// The highest index counts, not the number of picks: {2, 0} reads three channels.
		return m_indices.empty() ? 0 : *std::max_element(m_indices.begin(), m_indices.end()) + 1;
	}

	std::string ChannelSwizzleViewGl::evalString(bool tag) const
	{
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		const auto& node = dynamic_cast<const ChannelSwizzleViewBase&>(exprInterface());
		const std::vector<size_t>& indices = node.indices();
		if (indices.empty())
			return "vec4(0.0)";
		std::string components;
		for (size_t index : indices)
			components += "xyzw"[std::min<size_t>(index, 3)];
		const std::string picked = "vec4(" + node.operand().evalString(false) + ")." + components;
		switch (indices.size())
		{
			// A single pick is spread over all four components, while two or three are padded with
			// zeros: {2, 0} becomes .zx followed by 0.0, 0.0.
			case 1: return "vec4(" + picked + ")";
			case 2: return "vec4(" + picked + ", 0.0, 0.0)";
			case 3: return "vec4(" + picked + ", 0.0)";
			default: return picked;
		}
	}

	ShaderValues ChannelSwizzleViewGl::shaderValues() const
	{
		// Picking moves values without changing them, so the operand's description still holds.
		return dynamic_cast<const ChannelSwizzleViewBase&>(exprInterface()).operand().shaderValues();
	}

	ImageDescriptor ChannelSwizzleViewBase::imgDesc() const
	{
		ImageDescriptor result = operand().exprInterface().imgDesc();
		result.channels = int(m_indices.size());
		return result;
	}
} // namespace Quorvane::ImageMath::internal
