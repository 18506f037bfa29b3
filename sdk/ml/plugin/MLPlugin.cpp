/*
 * Makes the model algorithms available to the host: the exported C functions give it the plug-in's
 * id and a new plug-in object, whose init() registers the algorithms with a factory and hands that
 * over.
 */
#include "sdk/ml/plugin/MLPlugin.h"

#include "sdk/ml/LocalizeSegmentAlgorithm.h"
#include "sdk/ml/MachineLearningModelAlgorithm.h"

namespace Quorvane::ML
{
	int MLPlugin::init()
	{
		auto algorithms = std::make_unique<AlgorithmFactory>("ML", true);
		algorithms->registerAlgorithm<MachineLearningModelAlgorithm>("MachineLearningModel",
																	 "Machine Learning;Run Model");
		algorithms->registerAlgorithm<LocalizeSegmentAlgorithm>("LocalizeSegment", "Machine Learning;Localize and Segment");
		// Ownership of the factory passes on here, so further algorithms have to be registered
		// above this line.
		registerFactories(std::move(algorithms), nullptr, nullptr);
		return 0;
	}
}

namespace
{
	const Quorvane::PluginAutoRegistrationGuard registrationGuard(&Quorvane::ML::MLPlugin::id);
	const char pluginMagic[] = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=|pluginversion=";
}

// The ML plug-in's entry points are looked up by the host on this library's own handle.
extern "C"
{
	__attribute__((visibility("default"))) const char* quorvanePluginDescriptor = pluginMagic;

	__attribute__((visibility("default"))) Quorvane::PluginBase* quorvaneCreatePlugin()
	{
		return new Quorvane::ML::MLPlugin();
	}

	__attribute__((visibility("default"))) const char* quorvanePluginId()
	{
		return Quorvane::ML::MLPlugin::id();
	}
}
