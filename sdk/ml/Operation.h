#pragma once
// Base of the machine-learning operations: a named step whose settings are parameters registered
// with it. Its name forms the log category ("ML." + name) of its parameters' messages.

#include "sdk/core/Configurable.h"

#include <string>

namespace Quorvane::ML
{
	class Operation : public Configurable
	{
	public:
		explicit Operation(std::string name)
			: m_name(std::move(name))
		{
		}
		~Operation() override = default;

		const std::string& name() const { return m_name; }

	private:
		std::string m_name;
	};
}
