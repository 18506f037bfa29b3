/*
 * Supplies the default tree walks of the GPU passes and the naming of nodes. A pass that a node
 * kind does not override goes on to its operands from left to right, so a leaf without an override
 * adds nothing. Naming has to run first, because it stores in the nodes the names that later
 * passes read. The maps last for one pass, while the names stay in the nodes until another pass
 * overwrites them.
 */
#include "imagemath/GlExprInterface.h"

#include "imagemath/ShaderValues.h"

#include <typeinfo>

namespace Quorvane::ImageMath::internal
{
	void GlExprInterface::tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const
	{
		for (const GlExprInterface* child : children())
			child->tagAndAssignNames(tags, counters, prefix);
	}

	void GlExprInterface::getUniformDefinitionList(std::string& out, const std::vector<int>& indices,
	                                               const std::string& prefix) const
	{
		for (const GlExprInterface* child : children())
			child->getUniformDefinitionList(out, indices, prefix);
	}

	void GlExprInterface::getVariableDefinitionList(std::string& out, const std::vector<int>& indices,
	                                                const std::string& prefix) const
	{
		for (const GlExprInterface* child : children())
			child->getVariableDefinitionList(out, indices, prefix);
	}

	bool GlExprInterface::setArguments(GL::Program& program, const std::vector<int>& indices,
	                                   const std::string& prefix) const
	{
		bool any = false;
		// The call stands before || so that no operand is skipped once an earlier one has set
		// something.
		for (const GlExprInterface* child : children())
			any = child->setArguments(program, indices, prefix) || any;
		return any;
	}

	ShaderValues GlExprInterface::shaderValues() const
	{
		return ShaderValues::differing();
	}

	bool GlExprInterface::setMagFilter(MagFilter filter)
	{
		bool changed = false;
		// The call comes first here too, or a change in one operand would keep the filter from the
		// rest.
		for (GlExprInterface* child : children())
			changed = child->setMagFilter(filter) || changed;
		return changed;
	}

	bool GlExprInterface::setWrap(Wrap wrap)
	{
		bool changed = false;
		for (GlExprInterface* child : children())
			changed = child->setWrap(wrap) || changed;
		return changed;
	}

	void tagAndAssignNamesHelper(const GlExprInterface& node, const std::string& prefix)
	{
		TaggingMap tags;
		CounterMap counters;
		node.tagAndAssignNames(tags, counters, prefix);
	}

	bool GlNamed::assignOwnName(TaggingMap& tags, CounterMap& counters, const std::string& prefix,
	                            const std::string& stem) const
	{
		const TaggingIndex key{this, std::type_index(typeid(GlNamed))};
		if (auto it = tags.find(key); it != tags.end())
		{
			m_glName = *it->second;
			m_glFlag = false;
			return false;
		}
		// One counter for every named node kind: different node types may share a stem.
		int& counter = counters[std::type_index(typeid(GlNamed))];
		// With an empty prefix, the stems "img" and then "c" give "img0" and "c1".
		m_glName = prefix + stem + std::to_string(counter++);
		m_glFlag = true;
		// The map points into this node, so the node must outlive the pass.
		tags.emplace(key, &m_glName);
		return true;
	}
} // namespace Quorvane::ImageMath::internal
