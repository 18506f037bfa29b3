/*
 * Runs the host's "plugins" command in a child process with chosen OpenMP variables and searches
 * the settings the runtime prints at startup. One test expects a spin count of 10000 when the user
 * sets nothing; the other expects a user's spin count or wait policy to replace that default.
 */
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace
{
	// The OpenMP runtime prints the settings it started with when OMP_DISPLAY_ENV is set.
	std::string startupSettings(const std::map<std::string, std::string>& extra)
	{
		TestSupport::ShellCommand command;
		command.arguments = {QUORVANE_HOST_EXE, "plugins"};
		// Cleared first, so values from the test's own environment cannot pass for the host's
		// defaults; entries in `extra` then overwrite these.
		command.environment = {{"OMP_WAIT_POLICY", std::nullopt}, {"GOMP_SPINCOUNT", std::nullopt}};
		for (const auto& [name, value] : extra)
			command.environment[name] = value;
		command.environment["OMP_DISPLAY_ENV"] = "verbose";
		const TestSupport::ShellResult r = TestSupport::ShellChild(command).finish(std::chrono::minutes(2));
		return r.err + r.out;
	}
}

TEST(OpenMpDefaults, HostStartsTheRuntimeWithAShortSpin)
{
	const std::string settings = startupSettings({});
	EXPECT_NE(settings.find("GOMP_SPINCOUNT = '10000'"), std::string::npos) << settings;
}

TEST(OpenMpDefaults, TheUsersOwnSettingsWin)
{
	EXPECT_NE(startupSettings({{"GOMP_SPINCOUNT", "300000"}}).find("GOMP_SPINCOUNT = '300000'"), std::string::npos);

	const std::string settings = startupSettings({{"OMP_WAIT_POLICY", "active"}});
	EXPECT_NE(settings.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << settings;
	// An explicit wait policy alone, with no spin count given, must also keep the 10000 away.
	EXPECT_EQ(settings.find("GOMP_SPINCOUNT = '10000'"), std::string::npos) << settings;
}
