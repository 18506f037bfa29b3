// quorvane: the command-line host. Loads the plug-ins of its plug-in folder and runs their
// algorithms on image files.
#include "host/CommandLine.h"
#include "host/ConsoleLine.h"
#include "host/DriverSettings.h"
#include "host/HostLog.h"
#include "host/IgnoredSettings.h"
#include "host/PluginLoader.h"
#include "host/RunCommand.h"
#include "host/SliceCommand.h"
#include "host/StartUpTerminate.h"
#include "sdk/core/ExitCleanup.h"
#include "sdk/core/Log.h"
#include "sdk/core/SystemResources.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"

#include <QCoreApplication>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Quorvane;

namespace
{
	/// The loader's lines for plug-ins the command does not need: warnings after a run that
	/// succeeded; a run that failed ends with its own line alone.
	void warnAboutPlugins(const std::vector<std::string>& errors)
	{
		for (const auto& e : errors)
			Host::printErrorLine("warning: " + e);
	}

	/// The loader's errors as one failure line: the first, and how many more there were.
	int failLoading(const std::vector<std::string>& errors, const std::string& folder)
	{
		if (errors.empty())
			return Host::fail("no plug-in of '" + folder + "' could be initialised");
		return Host::fail(errors.front() + (errors.size() > 1 ? " (and " + std::to_string(errors.size() - 1) +
																	 " more plug-in problem(s))"
															  : ""));
	}

	/// The command, with the toolkit started and the plug-ins of `folder` loaded.
	int runWithPlugins(const Host::CommandLine& commandLine, const Host::PluginLoader& loader, const std::string& folder)
	{
		const std::vector<std::string>& loadErrors = loader.errors();
		if (commandLine.command == "run")
		{
			// An algorithm that is missing because a plug-in failed to load fails with the
			// loader's line; another plug-in's problem does not stop the algorithm's run.
			if (!loadErrors.empty() && !FactoryRegistry::get().algorithmDescriptor(commandLine.algorithmId, true))
				return failLoading(loadErrors, folder);
			const int result = Host::runAlgorithm(commandLine);
			if (result == 0)
				warnAboutPlugins(loadErrors);
			return result;
		}
		// Without any plug-in only a slice can be rendered; the loader's line says why.
		if (loader.plugins().empty() && commandLine.command != "slice")
			return failLoading(loadErrors, folder);
		// The plug-ins that could not be loaded are warnings after a command that succeeded; a
		// failure is its own line alone, as for a run.
		int result = 0;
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
		}
		else if (commandLine.command == "algorithms")
			result = Host::listAlgorithms(commandLine);
		else
			result = Host::renderSlice(commandLine);
		if (result == 0)
			warnAboutPlugins(loadErrors);
		return result;
	}

	/// Ends the process once a failure's line is out, without tearing the toolkit and the
	/// plug-ins down: their teardown could add lines of its own (a library's complaint when no
	/// file descriptor is left). Part files and folders the run made go as at any exit.
	[[noreturn]] void endAfterFailure(int status)
	{
		std::fflush(stdout);
		std::quick_exit(status);
	}

	int runLoaded(const Host::CommandLine& commandLine, char* program)
	{
		// The host shows nothing and draws no text (slices are drawn through EGL): the toolkit's
		// core application object, with no window-system platform. A platform's font database
		// would start the font library, which at the latest on the application's end loads the
		// fonts of every configured folder and writes caches for them: under a small descriptor
		// limit an empty cache, which then serves every program of the machine. Only the
		// program's name goes to the toolkit, which would otherwise take some arguments as its
		// own options.
		Host::prepareGraphicsDriver();
		// Every failure ends as one line of the host's own; library and toolkit chatter is not printed.
		Log::g_globalLevel = Log::Warning;
		const Host::HostLog hostLog;
		int toolkitArgc = 1;
		char* toolkitArgv[] = {program, nullptr};
		QCoreApplication app(toolkitArgc, toolkitArgv);
		// The toolkit switched the C library to the user's locale; numbers in messages, settings'
		// published ranges and files keep the decimal point whatever it is.
		std::setlocale(LC_NUMERIC, "C");

		Host::PluginLoader loader;
		int result = 1;
		try
		{
			const std::string folder =
				commandLine.pluginFolder.empty() ? Host::defaultPluginFolder(program) : commandLine.pluginFolder;
			loader.loadFolder(folder);
			result = runWithPlugins(commandLine, loader, folder);
		}
		catch (const std::bad_alloc&)
		{
			result = Host::fail("not enough memory");
		}
		catch (const std::exception& e)
		{
			result = Host::fail(e.what());
		}
		if (result != 0)
			endAfterFailure(result);
		return result;
	}

	int runCommand(const Host::CommandLine& commandLine, char* program)
	{
		if (commandLine.command == "help")
		{
			std::printf("%s", Host::usage());
			return 0;
		}
		// The toolkit's start and what it reads may run out of memory too: that is one line as well.
		try
		{
			return runLoaded(commandLine, program);
		}
		catch (const std::bad_alloc&)
		{
			return Host::fail("not enough memory");
		}
		catch (const std::exception& e)
		{
			return Host::fail(e.what());
		}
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
	Quorvane::Host::endStartUpTermination();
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
	const int status = runCommand(*commandLine, argv[0]);
	if (status == 0)
		Host::warnAboutIgnoredSettings();
	return closeStandardOutput(status);
}
