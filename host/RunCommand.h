#pragma once
// "quorvane run": loads the input files, creates and configures the algorithm through the
// factory registry, computes it and writes its results.

#include "host/CommandLine.h"

namespace Quorvane
{
	class OwningDataList;
}

namespace Quorvane::Host
{
	/// Returns the process exit code; every failure is one line on standard error.
	int runAlgorithm(const CommandLine& commandLine);
	/// Reads every input file in order; label files become label maps. False when one cannot be
	/// read or used (reported on standard error).
	bool loadInputs(const CommandLine& commandLine, OwningDataList& inputs);
	/// "quorvane algorithms [FILE...]".
	int listAlgorithms(const CommandLine& commandLine);
}
