// The exported entry points through which the host recognises, identifies and creates the
// plug-in.
#include "plugin/SegPlugin.h"

namespace
{
	const Quorvane::PluginAutoRegistrationGuard registrationGuard(&Quorvane::SegPlugin::id);
	const char pluginMagic[] = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=|pluginversion=";
}

extern "C"
{
	__attribute__((visibility("default"))) const char* quorvanePluginDescriptor = pluginMagic;

	__attribute__((visibility("default"))) Quorvane::PluginBase* quorvaneCreatePlugin()
	{
		return new Quorvane::SegPlugin();
	}

	__attribute__((visibility("default"))) const char* quorvanePluginId()
	{
		return Quorvane::SegPlugin::id();
	}
}
