/*
 * Keeps a list of parameter pointers and runs reading, writing and resetting over it in
 * registration order. The link has two sides, the list entry and the parameter's `owner`, and
 * registering, unregistering and destruction change both together.
 */
#include "sdk/core/Configurable.h"

#include "sdk/core/ParameterBase.h"

#include <algorithm>

namespace Quorvane
{
	Configurable::Configurable(const Configurable&) {}

	Configurable& Configurable::operator=(const Configurable&) { return *this; }

	Configurable::~Configurable()
	{
		for (ParameterBase* p : m_parameters)
			p->owner = nullptr;
	}

	void Configurable::configure(const Properties* properties)
	{
		if (!properties)
			return;
		// A snapshot: change handlers may register or unregister parameters meanwhile.
		const std::vector<ParameterBase*> snapshot = m_parameters;
		for (ParameterBase* p : snapshot)
			p->configure(properties);
	}

	void Configurable::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		for (const ParameterBase* p : m_parameters)
			p->configuration(properties);
	}

	void Configurable::configureDefaults()
	{
		const std::vector<ParameterBase*> snapshot = m_parameters;
		for (ParameterBase* p : snapshot)
			p->resetToDefault();
	}

	void Configurable::registerParameter(ParameterBase* parameter)
	{
		if (!parameter || parameter->owner == this)
			return;
		// The previous owner must drop its entry first; otherwise its destructor would later clear
		// the `owner` set below.
		if (parameter->owner)
			parameter->owner->unregisterParameter(parameter);
		m_parameters.push_back(parameter);
		parameter->owner = this;
	}

	void Configurable::unregisterParameter(ParameterBase* parameter)
	{
		// Only an entry found here clears `owner`, so a parameter registered with another object
		// keeps its link, and null is ignored because it is never registered.
		if (std::erase(m_parameters, parameter) > 0)
			parameter->owner = nullptr;
	}

	ParameterBase* Configurable::parameter(const std::string& name) const
	{
		auto it = std::find_if(m_parameters.begin(), m_parameters.end(),
							   [&](const ParameterBase* p) { return p->name() == name; });
		return it == m_parameters.end() ? nullptr : *it;
	}
}
