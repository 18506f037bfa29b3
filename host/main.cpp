// quorvane: the command-line host. Loads the plug-ins of its plug-in folder and runs their
// algorithms on image files.
#include "host/CommandLine.h"
#include "host/HostLog.h"
#include "host/PluginLoader.h"
#include "host/RunCommand.h"
#include "host/SliceCommand.h"
#include "sdk/core/Log.h"

#include <QApplication>

#include <cstdio>

using namespace Quorvane;

int main(int argc, char** argv)
{
	std::string error;
	auto commandLine = Host::CommandLine::parse(argc, argv, error);
	if (!commandLine)
	{
		std::fprintf(stderr, "quorvane: %s\n%s", error.c_str(), Host::usage());
		return 2;
	}
	if (commandLine->command == "help")
	{
		std::printf("%s", Host::usage());
		return 0;
	}

	// Panels and GL views need an application object; no display is used.
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	// Every failure ends as one line of the host's own; library and toolkit chatter is not printed.
	Log::g_globalLevel = Log::Warning;
	const Host::HostLog hostLog;
	QApplication app(argc, argv);

	Host::PluginLoader loader;
	const std::string folder =
		commandLine->pluginFolder.empty() ? Host::defaultPluginFolder(argv[0]) : commandLine->pluginFolder;
	loader.loadFolder(folder);
	for (const auto& e : loader.errors())
		std::fprintf(stderr, "quorvane: %s\n", e.c_str());

	int result = 0;
	try
	{
		if (commandLine->command == "plugins")
		{
			for (const auto& p : loader.plugins())
			{
				std::string deps;
				for (const auto& d : p.dependencies)
					deps += (deps.empty() ? "" : ", ") + d;
				std::printf("%-16s %s%s\n", p.id.c_str(), p.description.c_str(),
							deps.empty() ? "" : ("  (depends on " + deps + ")").c_str());
			}
			if (loader.plugins().empty())
				result = 1;
		}
		else if (commandLine->command == "algorithms")
			result = Host::listAlgorithms(*commandLine);
		else if (commandLine->command == "slice")
			result = Host::renderSlice(*commandLine);
		else
			result = Host::runAlgorithm(*commandLine);
	}
	catch (const std::exception& e)
	{
		std::fprintf(stderr, "quorvane: %s\n", e.what());
		result = 1;
	}
	loader.unloadAll();
	return result;
}
