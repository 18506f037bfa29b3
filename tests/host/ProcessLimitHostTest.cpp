// The host under a limit on the user's threads (`ulimit -u`), as a user without privileges (root
// ignores the limit): the algorithms that start threads of their own (a dispatch pool, a
// library's workers, OpenMP teams beside them) succeed at every limit, down to one where no
// thread but the first can start; never a signal, a hang or a part file.
// Each row's limit is a sweep: where a run's threads first collide moves with the build. A library
// that aborts the process leaves no part file either.
#include "BallInputs.h"
#include "HostLeftovers.h"
#include "OtherUsers.h"
#include "SideBySideRuns.h"

#include "tests/support/FileText.h"
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
	struct ProcessLimitRow
	{
		std::string id;
		std::vector<std::string> inputs; ///< after the id; "{root}" is the inputs' folder
		std::vector<rlim_t> threadLimits;
		std::string written; ///< a file a successful run writes
	};


	std::string processLimitArgument(std::string text, const fs::path& root)
	{
		if (const size_t at = text.find("{root}"); at != std::string::npos)
			text.replace(at, 6, root.string());
		return text;
	}
}

TEST(HostUnderAThreadLimit, EveryRunSucceedsWithoutSignalHangOrPartFile)
{
	// Runs side by side each take a user of their own: the limit counts every thread of the user,
	// so runs of one user would take each other's room.
	constexpr size_t usersAtOnce = 4;
	const HostTest::OtherUsers users(usersAtOnce);
	if (!users.problem().empty())
		GTEST_SKIP() << "the limit binds only users without privileges: " << users.problem();
	const HostTest::BallInputs in;
	const fs::path& root = in.root;
	fs::permissions(root, fs::perms::all);

	const ProcessLimitRow rows[] = {
		// The image-math dispatch pool, one worker per core, beside the clustering's OpenMP teams.
		{"Seg.HistogramIntensityClustering", {"{root}/ball.mha"}, {1, 2, 3, 4, 5, 6, 8, 10, 12, 16}, "output-0.mha"},
		// OpenCV's workers (one per core less the calling thread) beside the OpenMP teams.
		{"Seg.ImageMatting", {"{root}/ball.mha", "--labels", "{root}/seeds.mha"}, {1, 2, 3, 4, 5, 6, 8, 10}, "output-0.mha"},
		// OpenMP teams beside the threads the run starts after the process's start.
		{"Seg.WatershedSegmentation", {"{root}/ball.mha", "--labels", "{root}/seeds.mha"}, {1, 2, 4, 8, 9, 10, 11, 12, 14},
		 "seeds.mha"},
	};

	struct Run
	{
		const ProcessLimitRow* row;
		rlim_t limit;
		fs::path out;
	};
	std::vector<Run> runs;
	for (const ProcessLimitRow& row : rows)
		for (const rlim_t limit : row.threadLimits)
			runs.push_back({&row, limit, root / (row.id + "-" + std::to_string(limit))});

	auto commandOf = [&](size_t user, std::vector<std::string> arguments)
	{
		TestSupport::ShellCommand command;
		command.arguments = {QUORVANE_HOST_EXE};
		command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
		for (const char* more : {"--plugins", QUORVANE_PLUGIN_DIR})
			command.arguments.push_back(more);
		// The thread runtimes' settings of the test's own environment do not reach the host.
		for (char** e = environ; *e; ++e)
			if (const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
				name.starts_with("OMP_") || name.starts_with("GOMP_") || name.starts_with("LP_") ||
				name.starts_with("OPENCV_"))
				command.environment[name] = std::nullopt;
		// LeakSanitizer's exit scan starts a thread of its own, which the limit may not allow.
		const char* asan = std::getenv("ASAN_OPTIONS");
		command.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
		users.runAs(user, command);
		return command;
	};

	auto check = [&](const Run& run, const TestSupport::ShellResult& r)
	{
		const std::string what =
			run.row->id + " at " + std::to_string(run.limit) + " threads\n--- out:\n" + r.out + "--- err:\n" + r.err;
		EXPECT_FALSE(r.hung) << what;
		EXPECT_EQ(r.signal, 0) << what;
		// Every id here can run on one thread: a limit changes how many threads it uses, not
		// whether it runs.
		EXPECT_EQ(r.exitCode, 0) << what;
		EXPECT_EQ(r.err, "") << what;
		EXPECT_TRUE(fs::exists(run.out / "o" / run.row->written)) << what;
		EXPECT_EQ(HostTest::leftoverTemporaries(run.out), std::vector<std::string>{}) << what;
	};
	auto start = [&](const Run& run, size_t slot)
	{
		fs::create_directories(run.out);
		fs::permissions(run.out, fs::perms::all);
		std::vector<std::string> arguments = {"run", run.row->id};
		for (const std::string& input : run.row->inputs)
			arguments.push_back(processLimitArgument(input, root));
		arguments.insert(arguments.end(), {"--quiet", "--out", (run.out / "o").string()});
		TestSupport::ShellCommand command = commandOf(slot, arguments);
		command.limits = {{RLIMIT_NPROC, run.limit}};
		return command;
	};

	// A few side by side, one user each; the deadline only catches a host that hangs.
	HostTest::runSideBySide<Run>(runs, usersAtOnce, std::chrono::seconds(600), start, check);
}

// A library that cannot go on aborts the process: the part file being written goes with it, and
// the shell still sees the abort.
TEST(HostAbortedByALibrary, WhileWritingLeavesNoPartFileAndTheShellSeesTheAbort)
{
	const HostTest::BallInputs in;
	const fs::path out = in.root / "aborted";
	TestSupport::ShellCommand command;
	command.arguments = {QUORVANE_HOST_EXE, "run", "Seg.HistogramIntensityClustering", in.image, "--plugins",
						 QUORVANE_PLUGIN_DIR, "--quiet", "--out", out.string()};
	command.environment["QUORVANE_HOLD_AT"] = "part-file";
	const char* asan = std::getenv("ASAN_OPTIONS");
	command.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
	TestSupport::ShellChild child(command);
	// The host stops itself once the part file is made.
	siginfo_t info = {};
	ASSERT_EQ(::waitid(P_PID, id_t(child.pid()), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
	ASSERT_EQ(info.si_code, CLD_STOPPED) << "the host ended before it wrote";
	EXPECT_EQ(HostTest::leftoverTemporaries(out).size(), 1u);
	::kill(child.pid(), SIGABRT);
	::kill(child.pid(), SIGCONT);
	const TestSupport::ShellResult r = child.finish(std::chrono::seconds(600));
	EXPECT_EQ(r.signal, SIGABRT) << r.err;
	EXPECT_EQ(HostTest::leftoverTemporaries(out), std::vector<std::string>{});
	EXPECT_FALSE(fs::exists(out)) << "the output folder the run made";
}
