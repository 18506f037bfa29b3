#pragma once
// Runs the real host executable and captures what it prints; reads back what it wrote.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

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

	/// Runs the host. `leakCheck` false turns LeakSanitizer off in the child: its exit-time scan
	/// stops every thread, and in a process that leaves the GL driver's worker threads running at
	/// exit the scanner itself intermittently crashes, failing a run that did everything right.
	inline Result runHost(const QStringList& arguments, bool leakCheck = true)
	{
		QProcess process;
		if (!leakCheck)
		{
			QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
			const QString asan = environment.value("ASAN_OPTIONS");
			environment.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
			process.setProcessEnvironment(environment);
		}
		process.start(QUORVANE_HOST_EXE, arguments);
		process.waitForFinished(600000);
		Result r;
		r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
		r.out = process.readAllStandardOutput().toStdString();
		r.err = process.readAllStandardError().toStdString();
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
