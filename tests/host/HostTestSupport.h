#pragma once
// Runs the real host executable and captures what it prints.

#include <QProcess>
#include <QStringList>

#include <string>

namespace HostTest
{
	struct Result
	{
		int exitCode = -1;
		std::string out;
		std::string err;
	};

	inline Result runHost(const QStringList& arguments)
	{
		QProcess process;
		process.start(QUORVANE_HOST_EXE, arguments);
		process.waitForFinished(600000);
		Result r;
		r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
		r.out = process.readAllStandardOutput().toStdString();
		r.err = process.readAllStandardError().toStdString();
		return r;
	}
}
