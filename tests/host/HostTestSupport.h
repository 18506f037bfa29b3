#pragma once
// Runs the real host executable and captures what it prints; reads back what it wrote.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/ShellChild.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace HostTest
{
	struct Result
	{
		int exitCode = -1;
		std::string out;
		std::string err;
	};

	/// Runs the host as a shell would (only the standard descriptors open). `leakCheck` false
	/// turns LeakSanitizer off in the child: its exit-time scan stops every thread, and in a
	/// process that leaves the GL driver's worker threads running at exit the scanner itself
	/// intermittently crashes, failing a run that did everything right.
	inline Result runHost(const QStringList& arguments, bool leakCheck = true)
	{
		TestSupport::ShellCommand command;
		command.arguments = {QUORVANE_HOST_EXE};
		for (const QString& a : arguments)
			command.arguments.push_back(QFile::encodeName(a).toStdString());
		if (!leakCheck)
		{
			const char* asan = std::getenv("ASAN_OPTIONS");
			command.environment["ASAN_OPTIONS"] =
				std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
		}
		const TestSupport::ShellResult shell = TestSupport::ShellChild(command).finish(std::chrono::minutes(10));
		Result r;
		r.exitCode = shell.hung || shell.signal ? -1 : shell.exitCode;
		r.out = shell.out;
		r.err = shell.err;
		return r;
	}

	/// `quorvane run ARGUMENTS` with the build's plug-ins and no progress bar.
	inline Result runAlgorithm(const QStringList& arguments)
	{
		return runHost(QStringList{"run"} + arguments + QStringList{"--plugins", QUORVANE_PLUGIN_DIR, "--quiet"});
	}

	/// The image set in a file, or null when it cannot be read.
	inline std::unique_ptr<Quorvane::SharedImageSet> readImages(const std::string& path)
	{
		auto result = Quorvane::ImageFileIO::read(path);
		return result ? result.take() : nullptr;
	}

	/// The distinct values of the first image of a set.
	inline std::set<int> valuesOf(const Quorvane::SharedImageSet& set)
	{
		std::set<int> values;
		const Quorvane::MemImage* m = set.mem(0);
		for (size_t i = 0; i < m->elementCount(); ++i)
			values.insert(int(m->valueAt(i)));
		return values;
	}
}
