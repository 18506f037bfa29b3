#pragma once
// "quorvane run": loads the input files, creates and configures the algorithm through the
// factory registry, computes it and writes its results.

#include "host/CommandLine.h"

namespace Quorvane::Host
{
	/// Returns the process exit code; every failure is one line on standard error.
	int runAlgorithm(const CommandLine& commandLine);
	/// "quorvane algorithms [FILE...]".
	int listAlgorithms(const CommandLine& commandLine);
}
