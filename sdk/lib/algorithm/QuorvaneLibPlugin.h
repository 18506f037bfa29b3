#pragma once
// Base of plug-ins that bring algorithms: hands their factories to the host's registry.

#include "sdk/core/PluginBase.h"
#include "sdk/lib/algorithm/AlgorithmControllerFactory.h"
#include "sdk/lib/algorithm/AlgorithmFactory.h"

#include <memory>

namespace Quorvane
{
	class QuorvaneLibPlugin : public PluginBase
	{
	public:
		/// Takes ownership of the factories given (empty handles are skipped) and registers them
		/// with the process's `FactoryRegistry`.
		void registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
							   std::unique_ptr<AlgorithmControllerFactory> controllers,
							   std::unique_ptr<DataAnnotationFactory> annotations);
	};
}
