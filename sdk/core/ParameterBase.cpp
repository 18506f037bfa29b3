/*
 * Holds the untyped part of a parameter, and separates what a copy takes (name, older names,
 * attributes) from what belongs to one object (owner and signal connections).
 */
#include "sdk/core/ParameterBase.h"

#include "sdk/core/Configurable.h"

namespace Quorvane
{
	ParameterBase::ParameterBase(std::string name)
		: m_name(std::move(name))
	{
	}

	// The owner stays null and the signal unconnected, so a copy is not registered anywhere.
	ParameterBase::ParameterBase(const ParameterBase& other)
		: deprecatedNames(other.deprecatedNames)
		, attributes(other.attributes)
		, m_name(other.m_name)
	{
	}

	ParameterBase& ParameterBase::operator=(const ParameterBase& other)
	{
		deprecatedNames = other.deprecatedNames;
		attributes = other.attributes;
		m_name = other.m_name;
		return *this;
	}

	ParameterBase::~ParameterBase()
	{
		// The owner must still exist here. The derived part is already destroyed, so unregistering
		// must not call the pure virtual methods.
		if (owner)
			owner->unregisterParameter(this);
	}

	void ParameterBase::setAttribute(const std::string& attributeName, std::string value)
	{
		attributes[attributeName] = std::move(value);
	}

	std::string ParameterBase::attribute(const std::string& attributeName) const
	{
		auto it = attributes.find(attributeName);
		return it == attributes.end() ? std::string() : it->second;
	}

	bool ParameterBase::hasAttribute(const std::string& attributeName) const
	{
		return attributes.contains(attributeName);
	}
}
