#pragma once
// Base of the machine-learning operations: a named step whose settings are parameters registered
// with it. Its name forms the log category ("ML." + name) of its parameters' messages. `process`
// takes an image set over and hands back the transformed set (null on failure, logged).

#include "sdk/core/Configurable.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <memory>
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

		/// The transformed set; an operation that changes nothing hands its input back.
		virtual std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> input) { return input; }

	private:
		std::string m_name;
	};
}
