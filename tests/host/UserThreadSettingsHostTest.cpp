// The host under the user's own settings of its thread runtimes: the software GL driver's thread
// count (LP_NUM_THREADS), OpenMP's thread limit and thread count (OMP_THREAD_LIMIT,
// OMP_NUM_THREADS) and its other settings, beside a limit on the user's threads (`ulimit -u`), on
// the address space (`ulimit -v`) or on writable private memory (`ulimit -d`). A user's count is a
// ceiling that the host lowers to the threads that can start, a thread count or limit that is no
// count is dropped with one warning of the host's, and the runtime says itself which of its other
// settings it cannot read: every run succeeds or fails with one line of the host's, never a hang,
// a signal or a runtime's line that it ends the run with.
#include "BallInputs.h"
#include "HostLeftovers.h"
#include "OtherUsers.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	/// The ball and its seeds; a tube along z for the centerline; a CT and an activity volume
	/// with flat dose kernels for the dose computation. Every folder is open to every user.
	struct ThreadSettingsInputs : HostTest::BallInputs
	{
		ThreadSettingsInputs()
		{
			writeTube();

			auto ct = TypedImage<short>::create(Eigen::Vector3i(12, 10, 6), 1);
			auto activity = TypedImage<float>::create(Eigen::Vector3i(12, 10, 6), 1);
			for (int z = 0; z < 6; ++z)
				for (int y = 0; y < 10; ++y)
					for (int x = 0; x < 12; ++x)
					{
						ct->at(x, y, z) = short(x < 6 ? 40 : -500);
						activity->at(x, y, z) = float(1 + x + y + z);
					}
			SharedImageSet ctSet(std::shared_ptr<MemImage>(std::move(ct)));
			ctSet.setModality(Data::CT);
			SharedImageSet activitySet(std::shared_ptr<MemImage>(std::move(activity)));
			activitySet.setModality(Data::NM);
			EXPECT_TRUE(ImageFileIO::write(ctSet, root / "ct.mha"));
			EXPECT_TRUE(ImageFileIO::write(activitySet, root / "activity.mha"));
			fs::create_directories(root / "kernels");
			for (const char* name : {"air.mhd", "lung.mhd", "fat.mhd", "tissue.mhd", "bone.mhd"})
			{
				auto kernel = TypedImage<float>::create(Eigen::Vector3i(1, 1, 1), 1);
				kernel->fill(1.0);
				EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(kernel))),
											   root / "kernels" / name));
			}
			fs::create_directories(root / "rows");
			for (const auto& entry : fs::recursive_directory_iterator(root))
				fs::permissions(entry.path(), fs::perms::all);
			fs::permissions(root, fs::perms::all);
		}
	};

	/// The arguments after "run" of the ids the rows use; "{root}" is the inputs' folder.
	const std::map<std::string, std::vector<std::string>> kThreadSettingsRuns = {
		// The software GL driver renders the minimal path's costs.
		{"Seg.CenterlineExtraction", {"{root}/tube.mha", "--set", "Points=0 0 -12 0 0 12"}},
		// The software GL driver sums the kernels' convolutions.
		{"Seg.DoseComputation", {"{root}/ct.mha", "{root}/activity.mha", "--set", "kernelsDirectory={root}/kernels"}},
		// OpenMP teams on the calling thread, beside the image-math dispatch pool.
		{"Seg.HistogramIntensityClustering", {"{root}/ball.mha"}},
		// OpenMP teams beside OpenCV's workers.
		{"Seg.ImageMatting", {"{root}/ball.mha", "--labels", "{root}/seeds.mha"}},
		// OpenMP teams on the mesher's workers.
		{"Seg.LabelToMesh", {"--labels", "{root}/seeds.mha"}},
		// OpenMP teams of the watershed's flooding.
		{"Seg.WatershedSegmentation", {"{root}/ball.mha", "--labels", "{root}/seeds.mha"}},
		// The direct sparse solver's threads.
		{"Seg.GraphBasedSegmentation", {"{root}/ball.mha", "--labels", "{root}/seeds.mha", "--set", "Solver ID=0"}},
	};

	struct ThreadSettingsRow
	{
		std::string id;
		std::map<std::string, std::string> environment = {}; ///< the user's settings
		rlim_t userThreads = 0;                          ///< a limit on the user's threads; 0: none
		rlim_t addressSpaceMiB = 0;                      ///< a limit on the address space; 0: none
		rlim_t dataMiB = 0;                              ///< a limit on writable private memory; 0: none
		std::string warning = {}; ///< the one line a successful run prints; empty: none
		std::string runtimeLine = {}; ///< the OpenMP runtime's own line on a setting it cannot use
		bool mayFail = false;     ///< a failure (one line of the host's) is right, too
		/// Another program of the run's user takes every thread the limit leaves once the run has
		/// started (while it reads its input).
		bool threadsTakenMeanwhile = false;
	};

	/// Waits until `child` stops itself or ends, for at most `deadline`; whether it stopped.
	bool stoppedWithin(const TestSupport::ShellChild& child, std::chrono::milliseconds deadline)
	{
		const auto end = std::chrono::steady_clock::now() + deadline;
		while (std::chrono::steady_clock::now() < end)
		{
			siginfo_t info{};
			if (::waitid(P_PID, id_t(child.pid()), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0)
				return false;
			if (info.si_pid == child.pid())
				return info.si_code == CLD_STOPPED;
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return false;
	}

	std::string withRoot(std::string text, const fs::path& root)
	{
		for (size_t at; (at = text.find("{root}")) != std::string::npos;)
			text.replace(at, 6, root.string());
		return text;
	}

	/// Runs the rows a few side by side, each as a user of its own from `users` (the test's own
	/// user when null), and checks each: success with the row's warning or the runtime's own line
	/// alone, or (where the row allows) a failure in one line of the host's; never a hang, a signal,
	/// another line of the runtime's or a part file. A run whose threads another program takes
	/// meanwhile is held as it reads its input, while that program takes them.
	void runThreadSettingsRows(const std::vector<ThreadSettingsRow>& rows, const ThreadSettingsInputs& in,
							   const HostTest::OtherUsers* users)
	{
		constexpr size_t atOnce = 4;
		for (size_t first = 0; first < rows.size(); first += atOnce)
		{
			std::vector<std::unique_ptr<TestSupport::ShellChild>> children;
			std::vector<std::unique_ptr<HostTest::ThreadsTaken>> takers;
			std::vector<fs::path> outs;
			for (size_t i = first; i < std::min(rows.size(), first + atOnce); ++i)
			{
				const ThreadSettingsRow& row = rows[i];
				outs.push_back(in.root / "rows" / std::to_string(i));
				fs::create_directories(outs.back());
				fs::permissions(outs.back(), fs::perms::all);
				TestSupport::ShellCommand command;
				command.arguments = {QUORVANE_HOST_EXE, "run", row.id};
				for (const std::string& a : kThreadSettingsRuns.at(row.id))
					command.arguments.push_back(withRoot(a, in.root));
				for (const std::string& a :
					 {std::string("--plugins"), std::string(QUORVANE_PLUGIN_DIR), std::string("--quiet"),
					  std::string("--out"), (outs.back() / "o").string()})
					command.arguments.push_back(a);
				// The thread runtimes' settings of the test's own environment do not reach the host:
				// only the row's.
				for (char** e = environ; *e; ++e)
					if (const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
						name.starts_with("OMP_") || name.starts_with("GOMP_") || name.starts_with("LP_") ||
						name.starts_with("OPENCV_"))
						command.environment[name] = std::nullopt;
				for (const auto& [name, value] : row.environment)
					command.environment[name] = value;
				// LeakSanitizer's exit scan starts a thread of its own, which a limit may not allow.
				const char* asan = std::getenv("ASAN_OPTIONS");
				command.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
				if (row.userThreads > 0)
					command.limits.emplace_back(RLIMIT_NPROC, row.userThreads);
				if (row.addressSpaceMiB > 0)
					command.limits.emplace_back(RLIMIT_AS, row.addressSpaceMiB << 20);
				if (row.dataMiB > 0)
					command.limits.emplace_back(RLIMIT_DATA, row.dataMiB << 20);
				if (users)
					users->runAs(i - first, command);
				if (row.threadsTakenMeanwhile)
					command.environment["QUORVANE_HOLD_AT"] = "input-read";
				children.push_back(std::make_unique<TestSupport::ShellChild>(command));
				if (row.threadsTakenMeanwhile)
				{
					ASSERT_TRUE(users) << "only a user without privileges has a thread limit";
					const bool held = stoppedWithin(*children.back(), std::chrono::seconds(180));
					EXPECT_TRUE(held) << row.id << " did not reach its input";
					if (held)
					{
						takers.push_back(users->takeThreadsLeft(i - first, row.userThreads));
						EXPECT_GE(takers.back()->taken(), 0) << "the threads left could not be taken";
					}
					::kill(children.back()->pid(), SIGCONT);
				}
			}
			for (size_t k = 0; k < children.size(); ++k)
			{
				const ThreadSettingsRow& row = rows[first + k];
				const TestSupport::ShellResult r = children[k]->finish(std::chrono::seconds(180));
				std::string what = row.id;
				for (const auto& [name, value] : row.environment)
					what += " " + name + "='" + value + "'";
				if (row.userThreads > 0)
					what += " under " + std::to_string(row.userThreads) + " threads";
				if (row.threadsTakenMeanwhile)
					what += ", those left taken meanwhile";
				if (row.addressSpaceMiB > 0)
					what += " under " + std::to_string(row.addressSpaceMiB) + " MiB";
				if (row.dataMiB > 0)
					what += " under " + std::to_string(row.dataMiB) + " MiB of data";
				what += "\n--- out:\n" + r.out + "--- err:\n" + r.err;
				EXPECT_FALSE(r.hung) << what;
				EXPECT_EQ(r.signal, 0) << what;
				if (row.runtimeLine.empty())
				{
					EXPECT_EQ(r.err.find("libgomp"), std::string::npos) << what;
				}
				if (r.exitCode == 0)
				{
					std::error_code ec;
					EXPECT_FALSE(fs::is_empty(outs[k] / "o", ec) || ec) << "nothing written: " << what;
					// The runtime writes an empty line before its own.
					if (!row.runtimeLine.empty())
					{
						EXPECT_EQ(r.err, "\nlibgomp: " + row.runtimeLine + "\n") << what;
					}
					else if (row.warning.empty())
					{
						EXPECT_EQ(r.err, "") << what;
					}
					else
					{
						EXPECT_EQ(TestSupport::lineCount(r.err), 1) << what;
						EXPECT_TRUE(r.err.starts_with("quorvane: warning: ")) << what;
						EXPECT_NE(r.err.find(row.warning), std::string::npos) << what;
					}
				}
				else
				{
					EXPECT_TRUE(row.mayFail) << what;
					EXPECT_EQ(r.exitCode, 1) << what;
					EXPECT_EQ(TestSupport::lineCount(r.err), 1) << what;
					EXPECT_TRUE(r.err.starts_with("quorvane: ")) << what;
				}
				EXPECT_EQ(HostTest::leftoverTemporaries(outs[k]), std::vector<std::string>{}) << what;
			}
		}
	}

	/// Whether the host is built with AddressSanitizer, which reserves terabytes of address space
	/// for its shadow memory and so cannot start under any address-space limit.
	constexpr bool kThreadSettingsSanitizedHost =
#if defined(__SANITIZE_ADDRESS__)
		true;
#else
		false;
#endif
}

// The user's thread counts under a limit on the user's threads, as users without privileges (root
// ignores the limit), each run a user of its own: every id here can run on one thread.
TEST(HostUnderUserThreadSettings, UnderAThreadLimitTheUsersCountsAreCeilings)
{
	const HostTest::OtherUsers users(4);
	if (!users.problem().empty())
		GTEST_SKIP() << "the limit binds only users without privileges: " << users.problem();
	const ThreadSettingsInputs in;
	std::vector<ThreadSettingsRow> rows;
	// The GL driver waits for every rasteriser thread it asked for.
	for (const char* id : {"Seg.CenterlineExtraction", "Seg.DoseComputation"})
		for (const auto& [threads, limit] : std::vector<std::pair<std::string, rlim_t>>{
				 {"16", 4}, {"3", 4}, {"4", 6}, {"8", 2}, {"1", 2}, {"-1", 4}, {"0x10", 5}})
			rows.push_back({.id = id, .environment = {{"LP_NUM_THREADS", threads}}, .userThreads = limit});
	// Another program of the user takes the threads left once the run has counted them: the
	// driver must not wait for workers. (The user's team of one: OpenMP starts none either.)
	for (const char* id : {"Seg.CenterlineExtraction", "Seg.DoseComputation"})
		for (const char* threads : {"", "4"})
			for (const rlim_t limit : {4, 16})
			{
				ThreadSettingsRow row{.id = id, .environment = {{"OMP_NUM_THREADS", "1"}}, .userThreads = limit,
									  .threadsTakenMeanwhile = true};
				if (*threads)
					row.environment["LP_NUM_THREADS"] = threads;
				rows.push_back(row);
			}
	// OpenMP's thread limit at or above the cores; the runtime ends the process when a team's
	// thread cannot start.
	for (const char* id : {"Seg.HistogramIntensityClustering", "Seg.ImageMatting", "Seg.CenterlineExtraction"})
		for (const auto& [limit, threads] :
			 std::vector<std::pair<std::string, rlim_t>>{{"64", 3}, {"6", 3}, {"4096", 2}, {"2", 1}})
			rows.push_back({.id = id, .environment = {{"OMP_THREAD_LIMIT", limit}}, .userThreads = threads});
	// Both at once, with a thread count above the cores.
	rows.push_back({.id = "Seg.HistogramIntensityClustering",
					.environment = {{"OMP_THREAD_LIMIT", "32"}, {"OMP_NUM_THREADS", "16"}, {"LP_NUM_THREADS", "8"}},
					.userThreads = 4});
	// The direct solver with the user's thread count, up to as many as the limit.
	for (const char* threads : {"", "1", "2"})
	{
		ThreadSettingsRow row{.id = "Seg.GraphBasedSegmentation", .userThreads = 2};
		if (*threads)
			row.environment["OMP_NUM_THREADS"] = threads;
		rows.push_back(row);
	}
	runThreadSettingsRows(rows, in, &users);
}

// A thread count or limit that is no count: ignored with the host's warning. Another setting that
// the OpenMP runtime cannot read: the runtime's own line, and the run goes on without it.
TEST(HostUnderUserThreadSettings, AnUnreadableOpenMpSettingIsIgnoredWithOneLine)
{
	const ThreadSettingsInputs in;
	std::vector<ThreadSettingsRow> rows;
	for (const char* value : {"abc", "0", "-1", "", "4,", "4,abc", "0x4", "4 x", "99999999999999999999"})
		rows.push_back({.id = "Seg.HistogramIntensityClustering",
						.environment = {{"OMP_NUM_THREADS", value}},
						.warning = "OMP_NUM_THREADS='" + std::string(value) + "'"});
	for (const char* value : {"abc", "0", "-1", "2,2"})
		rows.push_back({.id = "Seg.HistogramIntensityClustering",
						.environment = {{"OMP_THREAD_LIMIT", value}},
						.warning = "OMP_THREAD_LIMIT='" + std::string(value) + "'"});
	// The settings the runtime reads itself: one it cannot read is ignored, which the runtime says
	// in its own line (after an empty one).
	for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
			 {"OMP_PROC_BIND", "garbage"}, {"OMP_PROC_BIND", "true,garbage"}, {"OMP_PLACES", "garbage"},
			 {"OMP_STACKSIZE", "garbage"}, {"OMP_STACKSIZE", "20000000000000000000"}, {"GOMP_STACKSIZE", "x"},
			 {"OMP_WAIT_POLICY", "garbage"}, {"OMP_DYNAMIC", "garbage"}, {"OMP_NESTED", "garbage"},
			 {"OMP_MAX_ACTIVE_LEVELS", "garbage"}, {"OMP_CANCELLATION", "x"}, {"OMP_DEFAULT_DEVICE", "x"},
			 {"OMP_MAX_TASK_PRIORITY", "x"}, {"OMP_DISPLAY_ENV", "garbage"}, {"OMP_DISPLAY_AFFINITY", "x"},
			 {"OMP_TARGET_OFFLOAD", "x"}, {"OMP_ALLOCATOR", "x"}, {"GOMP_SPINCOUNT", "garbage"}})
		rows.push_back({.id = "Seg.HistogramIntensityClustering",
						.environment = {{name, value}},
						.runtimeLine = "Invalid value for environment variable " + name});
	// (The runtime's own wording.)
	rows.push_back({.id = "Seg.HistogramIntensityClustering", .environment = {{"OMP_SCHEDULE", "garbage"}},
					.runtimeLine = "Unknown value for environment variable OMP_SCHEDULE"});
	rows.push_back({.id = "Seg.HistogramIntensityClustering", .environment = {{"GOMP_CPU_AFFINITY", "garbage"}},
					.runtimeLine = "Invalid value for enviroment variable GOMP_CPU_AFFINITY"});
	// A stack the system cannot give: the runtime would end the run at the first team that
	// starts a thread; the setting is ignored instead (the mesher and the watershed start teams).
	for (const char* id : {"Seg.LabelToMesh", "Seg.WatershedSegmentation"})
		for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
				 {"OMP_STACKSIZE", "100000G"}, {"GOMP_STACKSIZE", " 200000 g "}, {"OMP_STACKSIZE", "18014398509481983K"}})
			rows.push_back({.id = id, .environment = {{name, value}},
							.warning = name + "='" + value + "' is no setting the OpenMP runtime can use"});
	// A stack below the runtime's least is ignored: the runtime's remark.
	rows.push_back({.id = "Seg.HistogramIntensityClustering", .environment = {{"OMP_STACKSIZE", "1"}},
					.runtimeLine = "Stack size less than minimum of 16k"});
	// Forms the runtime reads: no warning.
	for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
			 {"OMP_SCHEDULE", "static,4"}, {"OMP_DYNAMIC", "true"}, {"OMP_STACKSIZE", "4M"}, {"OMP_WAIT_POLICY", "PASSIVE"}})
		rows.push_back({.id = "Seg.HistogramIntensityClustering", .environment = {{name, value}}});
	for (const char* value : {" 4 ", "+3", "3,2", "1"})
		rows.push_back({.id = "Seg.HistogramIntensityClustering", .environment = {{"OMP_NUM_THREADS", value}}});
	rows.push_back({.id = "Seg.HistogramIntensityClustering", .environment = {{"OMP_THREAD_LIMIT", " 2"}}});
	runThreadSettingsRows(rows, in, nullptr);
}

// Under a limit on the address space or on writable private memory (`ulimit -d`, which the GL
// driver's and the OpenMP teams' thread stacks and heap arenas count against as an address-space
// limit does): the host's line or success. Swept where the GL driver's display opens but its
// contexts and first draws do not fit, where the user's stack for OpenMP's threads (OMP_STACKSIZE,
// or GOMP_STACKSIZE where it is not set) would not fit a team, and where the room left is a few
// thread stacks; there the driver would end the process by a fault or the C library's abort in
// the middle of a render, and the OpenMP runtime with its own line.
TEST(HostUnderUserThreadSettings, MemoryLimitsASanitizedHostCannotRunEndInSuccessOrOneLine)
{
	if (kThreadSettingsSanitizedHost)
		GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit, and its shadow memory counts against "
						"a data limit (scripts/test.sh runs this against a build without sanitizers)";
	const ThreadSettingsInputs in;
	std::vector<ThreadSettingsRow> rows;
	for (rlim_t mebibytes = 440; mebibytes <= 500; mebibytes += 2)
		rows.push_back({.id = "Seg.DoseComputation", .addressSpaceMiB = mebibytes, .mayFail = true});
	for (const char* id :
		 {"Seg.HistogramIntensityClustering", "Seg.ImageMatting", "Seg.LabelToMesh", "Seg.WatershedSegmentation"})
		for (const auto& [name, stack] : std::vector<std::pair<std::string, std::string>>{
				 {"OMP_STACKSIZE", "64M"}, {"OMP_STACKSIZE", "200M"}, {"GOMP_STACKSIZE", "200m"}})
			for (const rlim_t mebibytes : {600, 700, 900, 1200, 1600, 2000})
				rows.push_back({.id = id, .environment = {{name, stack}}, .addressSpaceMiB = mebibytes, .mayFail = true});
	// A team of 16 asked, each thread on the user's stack.
	for (const rlim_t mebibytes : {800, 1400, 2000})
		rows.push_back({.id = "Seg.HistogramIntensityClustering",
						.environment = {{"OMP_STACKSIZE", "200M"}, {"OMP_NUM_THREADS", "16"}},
						.addressSpaceMiB = mebibytes, .mayFail = true});
	locale_t turkishLocale = ::newlocale(LC_ALL_MASK, "tr_TR.UTF-8", locale_t(nullptr));
	const bool turkish = turkishLocale != locale_t(nullptr);
	if (turkish)
		::freelocale(turkishLocale);
	for (const char* id : {"Seg.CenterlineExtraction", "Seg.DoseComputation"})
	{
		for (rlim_t mebibytes = 70; mebibytes <= 180; mebibytes += 10)
			rows.push_back({.id = id, .dataMiB = mebibytes, .mayFail = true});
		// Under a locale whose tables take more memory, through the limits where the driver's
		// display cannot open and a thread of the driver's ends after the host's line, and where
		// the host's OpenMP team of the centerline cannot start.
		if (turkish)
			for (const rlim_t mebibytes : {40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 64, 68, 72, 76, 80})
				rows.push_back({.id = id, .environment = {{"LANG", "tr_TR.UTF-8"}, {"LC_ALL", "tr_TR.UTF-8"}},
								.dataMiB = mebibytes, .mayFail = true});
	}
	// The OpenMP teams, whose threads' stacks count against a data limit.
	for (const char* id :
		 {"Seg.HistogramIntensityClustering", "Seg.ImageMatting", "Seg.LabelToMesh", "Seg.WatershedSegmentation"})
		for (const char* team : {"", "16"})
			for (rlim_t mebibytes = 40; mebibytes <= 100; mebibytes += 5)
			{
				ThreadSettingsRow row{.id = id, .dataMiB = mebibytes, .mayFail = true};
				if (*team)
					row.environment["OMP_NUM_THREADS"] = team;
				rows.push_back(row);
			}
	runThreadSettingsRows(rows, in, nullptr);
	if (!turkish)
		GTEST_SKIP() << "the rows under tr_TR.UTF-8 did not run: the system has no such locale";
}
