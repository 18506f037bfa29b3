#pragma once
// A console reporter that also keeps each benchmark's real time per iteration (in the unit the
// benchmark reports), by function name, so a comparison can print ratios after the runs.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns(const std::vector<Run>& runs) override
	{
		for (const Run& run : runs)
			if (!run.error_occurred && run.iterations > 0)
				times[run.run_name.function_name] = run.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}
	std::map<std::string, double> times;
};
