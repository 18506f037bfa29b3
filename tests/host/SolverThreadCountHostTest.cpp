// The direct sparse solver under a limit on the user's processes: it runs with the threads the
// process may run, whatever thread count the user chose, and the segmentation succeeds.
#include "BallInputs.h"
#include "OtherUsers.h"

#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

TEST(SolverThreadCount, DirectSolveUnderAThreadLimitSucceedsWithTheUsersThreadCount)
{
	// A thread limit is only sure to bite for a user that runs nothing else.
	const HostTest::OtherUsers users(1);
	if (!users.problem().empty())
		GTEST_SKIP() << "the limit binds only users without privileges: " << users.problem();
	const HostTest::BallInputs in;
	// Everyone may read the inputs and write outputs here.
	fs::permissions(in.root, fs::perms::all);
	for (const std::string& file : {in.image, in.seeds})
		fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

	struct SolverThreadCase
	{
		const char* name;
		std::optional<std::string> ompNumThreads; ///< the user's OMP_NUM_THREADS; unset when empty
	};
	const SolverThreadCase cases[] = {
		{"no thread count", std::nullopt},
		{"one thread", "1"},
		{"two threads, as many as the limit", "2"},
	};
	const char* asan = std::getenv("ASAN_OPTIONS");
	int index = 0;
	for (const SolverThreadCase& c : cases)
	{
		const std::string out = (in.root / ("solved-" + std::to_string(index++))).string();
		TestSupport::ShellCommand command;
		command.arguments = {QUORVANE_HOST_EXE, "run", "Seg.GraphBasedSegmentation", in.image, "--labels", in.seeds,
							 "--set", "Solver ID=0", "--plugins", QUORVANE_PLUGIN_DIR, "--out", out, "--quiet"};
		command.environment["OMP_NUM_THREADS"] = c.ompNumThreads;
		command.environment["OMP_THREAD_LIMIT"] = std::nullopt;
		// LeakSanitizer's exit scan needs a thread of its own, which the limit does not leave.
		command.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
		command.limits = {{RLIMIT_NPROC, 2}};
		users.runAs(0, command);
		TestSupport::ShellChild child(command);
		const TestSupport::ShellResult r = child.finish(std::chrono::seconds(120));
		const std::string what = std::string(c.name) + "\n--- out:\n" + r.out + "--- err:\n" + r.err;
		EXPECT_FALSE(r.hung) << what;
		EXPECT_EQ(r.shellStatus(), 0) << what;
		EXPECT_TRUE(fs::exists(fs::path(out) / "seeds.mha")) << what;
	}
}
