/*
 * Generates shader text and metadata for a node that applies one functor to one operand. The GL
 * half stores nothing: it casts across to the expression half of the same object and gets the
 * operand and the functor from there. Names, declarations and arguments pass straight through to
 * the operand, since the functor adds none here.
 */
#include "imagemath/UnaryOpTpl.h"

#include "imagemath/ShaderValues.h"

namespace Quorvane::ImageMath::internal
{
	const UnaryOpBase& UnaryOpGl::node() const
	{
		// A cast to a reference throws std::bad_cast on failure, so this half works only in an
		// object that also derives from UnaryOpBase.
		return dynamic_cast<const UnaryOpBase&>(exprInterface());
	}

	std::string UnaryOpGl::evalString(bool tag) const
	{
		// Names must exist before any text is built from them. The operand is then asked with
		// false, so the tree is named once, from the node where the call began.
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		return node().op().evalString(node().operand().evalString(false));
	}

	void UnaryOpGl::tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const
	{
		node().operand().tagAndAssignNames(tags, counters, prefix);
	}

	void UnaryOpGl::getUniformDefinitionList(std::string& out, const std::vector<int>& indices,
	                                         const std::string& prefix) const
	{
		node().operand().getUniformDefinitionList(out, indices, prefix);
	}

	void UnaryOpGl::getVariableDefinitionList(std::string& out, const std::vector<int>& indices,
	                                          const std::string& prefix) const
	{
		node().operand().getVariableDefinitionList(out, indices, prefix);
	}

	bool UnaryOpGl::setArguments(GL::Program& program, const std::vector<int>& indices, const std::string& prefix) const
	{
		return node().operand().setArguments(program, indices, prefix);
	}

	ShaderValues UnaryOpGl::shaderValues() const
	{
		return node().op().shaderValues(node().operand().shaderValues());
	}

	ImageDescriptor UnaryOpBase::imgDesc() const
	{
		ImageDescriptor result = operand().exprInterface().imgDesc();
		result.pixelType = m_resultType;
		return result;
	}
} // namespace Quorvane::ImageMath::internal
