/*
 * Checks how a plugin's descriptor text is split into fields and its host version judged, and that
 * a guard object keeps a plugin's id listed for just as long as the guard lives.
 */
#include "sdk/core/PluginBase.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(PluginDescriptor, ParsesFieldsAndChecksHostVersion)
{
	struct Case
	{
		const char* text;
		bool parses;
		bool compatible;
	};
	// Host versions 4.4.6 and 4.4.1 both count as compatible, while 4.5.0 still parses but does
	// not: being readable and fitting the host are two separate answers.
	const Case cases[] = {
		{"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=|pluginversion=", true, true},
		{"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.1|buildflags=x|pluginversion=2", true, true},
		{"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=|pluginversion=", true, false},
		{"__QUORVANE_PLUGIN_V1_MAGIC_STRING__|hostversion=4.4.6|buildflags=|pluginversion=", false, false},
		{"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6", false, false},
		{"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion4.4.6|buildflags=|pluginversion=", false, false},
		{"", false, false},
	};
	for (const auto& c : cases)
	{
		PluginDescriptor d;
		std::string error;
		EXPECT_EQ(PluginDescriptor::parse(c.text, d, error), c.parses) << c.text;
		// After a refused parse only the error text is looked at; the descriptor is not consulted.
		if (c.parses)
			EXPECT_EQ(d.compatibleWithHost(), c.compatible) << c.text;
		else
			EXPECT_FALSE(error.empty());
	}
}

TEST(PluginAutoRegistrationGuard, RecordsIdWhileAlive)
{
	{
		PluginAutoRegistrationGuard guard([] { return "Test.Plugin"; });
		auto ids = PluginAutoRegistrationGuard::registeredIds();
		EXPECT_NE(std::find(ids.begin(), ids.end(), "Test.Plugin"), ids.end());
	}
	auto ids = PluginAutoRegistrationGuard::registeredIds();
	EXPECT_EQ(std::find(ids.begin(), ids.end(), "Test.Plugin"), ids.end());
}
