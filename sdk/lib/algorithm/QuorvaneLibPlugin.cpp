/*
 * Moves the three factory handles of a plug-in into the one process-wide registry, algorithms
 * first, so that the registry and not the plug-in holds them afterwards.
 */
#include "sdk/lib/algorithm/QuorvaneLibPlugin.h"

#include "sdk/lib/algorithm/FactoryRegistry.h"

namespace Quorvane
{
	void QuorvaneLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
											  std::unique_ptr<AlgorithmControllerFactory> controllers,
											  std::unique_ptr<DataAnnotationFactory> annotations)
	{
		auto& registry = FactoryRegistry::get();
		registry.addAlgorithmFactory(std::move(algorithms));
		registry.addControllerFactory(std::move(controllers));
		registry.addAnnotationFactory(std::move(annotations));
	}
}
