/*
 * Names a constant's uniform, declares it in the shader source and sets its value on the built
 * program. The naming pass has to run first, since the declaration and the setting both rely on
 * the name and ownership it stores in the node.
 */
#include "imagemath/Scalar.h"

#include "imagemath/ShaderValues.h"

#include "sdk/gl/Program.h"

namespace Quorvane::ImageMath::internal
{
	std::string ScalarGl::evalString(bool tag) const
	{
		if (tag)
			tagAndAssignNamesHelper(*this, "");
		return m_uniformName;
	}

	void ScalarGl::tagAndAssignNames(TaggingMap& tags, CounterMap& counters, const std::string& prefix) const
	{
		const TaggingIndex key{valueAddress(), std::nullopt};
		m_namePrefix = prefix;
		if (auto it = tags.find(key); it != tags.end())
		{
			m_uniformName = *it->second;
			m_ownsUniform = false;
			return;
		}
		m_ownsUniform = true;
		int& counter = counters[nodeType()];
		// With prefix "a_", the first two float constants become a_scalarf0 and a_scalarf1 where
		// the type's short name is f.
		m_uniformName = prefix + "scalar" + typeName() + std::to_string(counter++);
		// The map keeps a pointer to this node's string, so the node must outlive the naming pass.
		tags.emplace(key, &m_uniformName);
	}

	void ScalarGl::getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
	{
		if (m_ownsUniform)
			out += std::string("uniform ") + typeWord() + " " + m_uniformName + ";\n";
	}

	bool ScalarGl::setArguments(GL::Program& program, const std::vector<int>&, const std::string& prefix) const
	{
		if (!m_ownsUniform)
			return false;
		// Only the prefix the name was built with is exchanged: the same characters may occur
		// again inside the rest of the name.
		std::string name = prefix + m_uniformName;
		// A name a_scalarf0 stored with prefix "a_" is set as b_scalarf0 when called with "b_".
		if (!m_namePrefix.empty() && m_uniformName.starts_with(m_namePrefix))
			name = prefix + m_uniformName.substr(m_namePrefix.size());
		setUniform(program, name);
		return true;
	}

	ShaderValues ScalarGl::shaderValues() const
	{
		return ShaderValues::constant(numericValue());
	}

	// The overload follows the constant's element type; integers narrower than int promote to the
	// int version.
	bool setProgramArgument(GL::Program& program, const std::string& name, double value)
	{
		return program.setArgument(name, value);
	}

	bool setProgramArgument(GL::Program& program, const std::string& name, float value)
	{
		return program.setArgument(name, value);
	}

	bool setProgramArgument(GL::Program& program, const std::string& name, int value)
	{
		return program.setArgument(name, value);
	}
} // namespace Quorvane::ImageMath::internal
