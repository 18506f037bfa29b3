// quorvane: the command-line host. Loads the plug-ins of its plug-in folder and runs their
// algorithms on image files.
#include "host/CommandLine.h"
#include "host/ConsoleLine.h"
#include "host/DriverSettings.h"
#include "host/HostLog.h"
#include "host/PluginLoader.h"
#include "host/RunCommand.h"
#include "host/SliceCommand.h"
#include "sdk/core/ExitCleanup.h"
#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"

#include <QApplication>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

using namespace Quorvane;

namespace
{
	int runCommand(const Host::CommandLine& commandLine, char* program)
	{
		if (commandLine.command == "help")
		{
			std::printf("%s", Host::usage());
			return 0;
		}

		// Panels and GL views need an application object, but nothing is shown: the offscreen
		// platform, whatever display the user's environment names. Only the program's name goes
		// to the toolkit, which would otherwise take some arguments as its own options.
		qputenv("QT_QPA_PLATFORM", "offscreen");
		Host::prepareGraphicsDriver();
		// Every failure ends as one line of the host's own; library and toolkit chatter is not printed.
		Log::g_globalLevel = Log::Warning;
		const Host::HostLog hostLog;
		int toolkitArgc = 1;
		char* toolkitArgv[] = {program, nullptr};
		QApplication app(toolkitArgc, toolkitArgv);
		// The toolkit switched the C library to the user's locale; numbers in messages, settings'
		// published ranges and files keep the decimal point whatever it is.
		std::setlocale(LC_NUMERIC, "C");

		Host::PluginLoader loader;
		const std::string folder =
			commandLine.pluginFolder.empty() ? Host::defaultPluginFolder(program) : commandLine.pluginFolder;
		loader.loadFolder(folder);
		for (const auto& e : loader.errors())
			Host::printErrorLine(e);
		// Without any plug-in only a slice can be rendered; the loader's lines said why. An
		// algorithm that is missing because its plug-in failed to load fails with those lines alone.
		if (loader.plugins().empty() && commandLine.command != "slice")
			return 1;
		if (commandLine.command == "run" && !loader.errors().empty() &&
			!FactoryRegistry::get().algorithmDescriptor(commandLine.algorithmId, true))
			return 1;

		int result = 0;
		try
		{
			if (commandLine.command == "plugins")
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
			else if (commandLine.command == "algorithms")
				result = Host::listAlgorithms(commandLine);
			else if (commandLine.command == "slice")
				result = Host::renderSlice(commandLine);
			else
				result = Host::runAlgorithm(commandLine);
		}
		catch (const std::exception& e)
		{
			result = Host::fail(e.what());
		}
		loader.unloadAll();
		return result;
	}

	/// Opens a standard stream the shell closed on /dev/null, read-only: a file the host opens
	/// never takes its number (output meant for the terminal would go into that file), and a
	/// write to it still fails, as to a closed stream.
	void occupyClosedStandardStreams()
	{
		for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
			if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
				if (const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC); opened >= 0 && opened != fd)
				{
					::dup2(opened, fd);
					::close(opened);
				}
	}

	/// `status`, or a failure when what the command wrote to standard output did not all arrive
	/// (a full disk, a closed stream): the flush and the close are checked as for any file.
	int closeStandardOutput(int status)
	{
		errno = 0;
		const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
		const int flushError = errno;
		errno = 0;
		const bool closed = std::fclose(stdout) == 0;
		const int error = flushed ? errno : flushError;
		if ((flushed && closed) || status != 0)
			return status;
		return Host::fail("cannot write to standard output: " +
						  std::system_category().message(error != 0 ? error : EIO));
	}
}

int main(int argc, char** argv)
{
	occupyClosedStandardStreams();
	// Past the file-size limit a write then fails with "File too large", which is reported like
	// a full disk, instead of the signal ending the host in the middle of a file.
	std::signal(SIGXFSZ, SIG_IGN);
	// Part files and the output folders a run made go when it is ended early: by a signal, or
	// by a library that gives up and exits.
	ExitCleanup::removeOnExit();

	std::string error;
	auto commandLine = Host::CommandLine::parse(argc, argv, error);
	if (!commandLine)
	{
		Host::printErrorLine(error);
		std::fprintf(stderr, "%s", Host::usage());
		return 2;
	}
	return closeStandardOutput(runCommand(*commandLine, argv[0]));
}
