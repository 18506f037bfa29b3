// How every id's bar moves in time, the rows of tests/plugin/IdProgressCases.h run with a team of
// one thread and of six:
//     IdProgressBench [id substring]
// A first line per run gives what the test of the bars checks: the largest step of a bar, its
// largest fall, the number of distinct values and the tasks' texts. Each run is then measured by
// the process's CPU time, which a busy machine does not stretch, and by wall time, which is what
// a user waits through. For each clock a line gives the run's length, the share of the run after
// which the bar first drew 50 % and 95 %, the longest share of the run in which the drawn bar did
// not change (from the start, an empty bar, to the end), and the number of updates. Where the
// phases are weighed right the 50 % point lies well inside the run (0.1 to 0.9), 95 % comes in
// its second half and no stand is longer than 0.7: a line outside those margins ends with "!".
// Run it on a quiet machine after a change to how an algorithm counts its work.
#include "tests/plugin/IdProgressCases.h"

#include "sdk/gl/Context.h"

#include <omp.h>

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing::IdProgress;

namespace
{
	/// A moment of a run by both clocks, in seconds.
	struct Moment
	{
		double cpu;
		double wall;

		static Moment now()
		{
			timespec t{};
			clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
			const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
			return {double(t.tv_sec) + 1e-9 * double(t.tv_nsec), wall};
		}
	};
	using TimedRecorder = RecordingProgress<Moment>;
	using Update = TimedRecorder::Update;

	/// The share of the run by `clock` that had passed when the bar first drew `fraction` or
	/// more; none when it never did.
	std::optional<double> runShareAtFraction(const std::vector<Update>& updates, double Moment::*clock,
											 const Moment& start, const Moment& end, double fraction)
	{
		for (const auto& u : updates)
			if (u.fraction >= fraction)
				return (u.at.*clock - start.*clock) / (end.*clock - start.*clock);
		return std::nullopt;
	}

	/// The longest share of the run by `clock` in which the drawn bar did not change.
	double longestStand(const std::vector<Update>& updates, double Moment::*clock, const Moment& start, const Moment& end)
	{
		double longest = 0.0, since = start.*clock, drawn = 0.0;
		for (const auto& u : updates)
			if (u.fraction != drawn)
			{
				longest = std::max(longest, u.at.*clock - since);
				since = u.at.*clock;
				drawn = u.fraction;
			}
		longest = std::max(longest, end.*clock - since);
		return longest / (end.*clock - start.*clock);
	}

	std::string share(const std::optional<double>& s) { return s ? fmt::format("{:5.2f}", *s) : std::string("  -  "); }

	void runRow(const ProgressCase& c, int team)
	{
		const ProgressInputs in = c.inputs();
		std::unique_ptr<Algorithm> algorithm = progressAlgorithm(c, in);
		if (!algorithm)
		{
			fmt::print("{:<36} team {}  no algorithm\n", c.id, team);
			return;
		}
		TimedRecorder progress;
		algorithm->setProgress(&progress);
		const int defaultThreads = omp_get_max_threads();
		omp_set_num_threads(team);
		const Moment start = Moment::now();
		algorithm->compute();
		const Moment end = Moment::now();
		omp_set_num_threads(defaultThreads);
		algorithm->setProgress(nullptr);
		const auto updates = progress.updates();
		const bool succeeded = algorithm->status() == Algorithm::Success;
		if (!c.noBar.empty() || updates.empty())
		{
			fmt::print("{:<36} team {}  {} updates ({})\n", c.id, team, updates.size(),
					   c.noBar.empty() ? "no bar" : c.noBar);
			return;
		}
		const BarShape bar = barShape(updates);
		std::string tasks;
		for (const std::string& t : bar.tasks)
			tasks += " \"" + t + "\"";
		fmt::print("{:<36} team {}  largest step {:4.2f}  largest fall {:4.2f}  {} values, tasks{}\n", c.id, team,
				   bar.largestStep, bar.largestFall, bar.distinct, tasks);
		for (const auto& [clock, name] : {std::pair{&Moment::cpu, "CPU "}, std::pair{&Moment::wall, "wall"}})
		{
			const std::optional<double> half = runShareAtFraction(updates, clock, start, end, 0.5);
			const std::optional<double> nearlyFull = runShareAtFraction(updates, clock, start, end, 0.95);
			const double stand = longestStand(updates, clock, start, end);
			const bool outside = succeeded && (!half || !nearlyFull || *half < 0.1 || *half > 0.9 ||
											   *nearlyFull < 0.5 || (c.longStep.empty() && stand > 0.7));
			fmt::print("{:<36} team {}  {} {:7.3f} s  50 % at {}  95 % at {}  stand {:4.2f}  {:5} updates  ends at {:3.0f} %{}\n",
					   c.id, team, name, end.*clock - start.*clock, share(half), share(nearlyFull), stand,
					   updates.size(), 100.0 * bar.last, outside ? "  !" : "");
		}
	}
}

int main(int argc, char** argv)
{
	if (!GL::Context::makeCurrent())
	{
		fmt::print(stderr, "no headless OpenGL context\n");
		return 1;
	}
	const std::string only = argc > 1 ? argv[1] : "";
	for (const int team : {1, 6})
		for (const ProgressCase& c : progressCases())
			if (c.id.find(only) != std::string::npos)
				runRow(c, team);
	return 0;
}
