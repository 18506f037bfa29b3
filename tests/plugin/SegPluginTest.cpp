// The plug-in object, its entry points and its factories.
#include "plugin/Repository_QuorvaneSeg.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegPlugin.h"
#include "sdk/core/Resource.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

using namespace Quorvane;

TEST(SegPlugin, MetadataAndEntryPoints)
{
	// RTLD_NOLOAD yields a handle only if the library is already in the process, so no second copy
	// is loaded.
	void* handle = dlopen(QUORVANE_PLUGIN_DIR "/libQuorvaneSeg.so", RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr);
	auto id = reinterpret_cast<const char* (*)()>(dlsym(handle, "quorvanePluginId"));
	// This symbol is a variable holding a pointer, not a function, so dlsym gives its address and
	// the text is reached through one dereference.
	auto descriptor = static_cast<const char* const*>(dlsym(handle, "quorvanePluginDescriptor"));
	auto create = reinterpret_cast<PluginBase* (*)()>(dlsym(handle, "quorvaneCreatePlugin"));
	ASSERT_TRUE(id && descriptor && create);
	EXPECT_STREQ(id(), "Quorvane.Seg");
	// Compares addresses, not text: both must come from the same loaded library.
	EXPECT_EQ(id(), SegPlugin::id());
	EXPECT_STREQ(*descriptor, "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=|pluginversion=");

	std::unique_ptr<PluginBase> plugin(create());
	auto* seg = dynamic_cast<SegPlugin*>(plugin.get());
	ASSERT_NE(seg, nullptr);
	EXPECT_EQ(seg->repository(), nullptr);
	EXPECT_EQ(plugin->description(), "Plugin for advanced Segmentation and Labeling");
	EXPECT_EQ(plugin->dependencies(), std::vector<std::string>{"Quorvane.ML"});
	EXPECT_FALSE(plugin->author().empty());
	// Gives back only the reference dlopen added. The library stays loaded, which `plugin` needs,
	// as it is destroyed after this line.
	dlclose(handle);
}

TEST(SegPlugin, InitRegistersFactoriesAndExactlyOneRepository)
{
	auto& registry = FactoryRegistry::get();
	// The registry is shared by the whole process, so it is emptied first for the counts to start
	// at zero, and again at the end.
	registry.clear();
	{
		SegPlugin plugin;
		EXPECT_EQ(plugin.init(), 0);
		const auto* first = plugin.repository();
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(registry.algorithmFactoryCount(), 1u);
		EXPECT_EQ(registry.controllerFactoryCount(), 1u);

		// A second init hands over a second pair and replaces the repository.
		EXPECT_EQ(plugin.init(), 0);
		EXPECT_EQ(registry.algorithmFactoryCount(), 2u);
		EXPECT_NE(plugin.repository(), nullptr);
		EXPECT_TRUE(Resource::contains("QuorvaneSeg/ThresholdToolApply.frag"));
	}
	// Destroying the plug-in unregisters its repository; the factories stay with the host.
	EXPECT_FALSE(Resource::contains("QuorvaneSeg/ThresholdToolApply.frag"));
	EXPECT_EQ(registry.algorithmFactoryCount(), 2u);
	registry.clear();
}

TEST(SegPlugin, DestroyingAnUninitialisedPluginTouchesNothing)
{
	// init() is not called here, so the destructor runs with no repository to unregister.
	SegPlugin plugin;
	EXPECT_EQ(plugin.repository(), nullptr);
}

TEST(SegAlgorithmControllerFactory, NullAlgorithmGivesNoPanel)
{
	SegAlgorithmControllerFactory factory;
	EXPECT_EQ(factory.create(nullptr), nullptr);
	EXPECT_EQ(factory.prefix(), "Seg");
}
