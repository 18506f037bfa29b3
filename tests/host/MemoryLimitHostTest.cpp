// The host when memory or other resources run short: under address-space limits (`ulimit -v`)
// swept around the windows where a step of the run runs out (the toolkit's start, loading the
// plug-ins, the OpenMP teams' stacks, the direct solver, the software GL driver's threads, writing
// a second output), with too few file descriptors, and beside a plug-in that cannot be loaded.
// Whatever the limit, the run succeeds or fails with exactly one line and exit code 1: no signal, no hang, no part file
// left, a font configuration left as it was, and a run that wrote some outputs names the one it
// could not write.
#include "BallInputs.h"
#include "HostLeftovers.h"
#include "PrivateFontFolder.h"
#include "SideBySideRuns.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"
#include "tests/support/InheritedDescriptor.h"
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	enum class MemoryLimitOutcome
	{
		Success,        ///< exit 0
		OneLine,        ///< exit 1 with exactly one line on standard error
		SuccessOrOneLine, ///< either, depending on where the limit falls in this build
	};

	struct MemoryLimitRow
	{
		std::string name;
		std::vector<std::string> arguments; ///< after the host's path; "{root}" is the inputs' folder, "{dir}" the run's own
		std::vector<rlim_t> addressSpaceMiB; ///< one run under each; empty: one run without such a limit
		std::vector<std::pair<int, rlim_t>> limits = {};
		MemoryLimitOutcome outcome = MemoryLimitOutcome::SuccessOrOneLine;
		std::string errorText = {}; ///< found in the line of a failure
		std::string sanitizerProblem = {}; ///< why a sanitized host cannot run the row; empty when it can
		bool privateFonts = false; ///< the run has a font configuration of its own, which it must leave listing its fonts
		std::map<std::string, std::string> environment = {}; ///< the user's settings of the run
	};

	/// `from`, `from + step`, … up to `to`.
	std::vector<rlim_t> memoryLimitMebibytes(rlim_t from, rlim_t to, rlim_t step)
	{
		std::vector<rlim_t> values;
		for (rlim_t v = from; v <= to; v += step)
			values.push_back(v);
		return values;
	}

	/// The ball and its seeds; a tube of 30 720 voxels along z; a label map of eight balls, whose
	/// meshes take a good part of a run's memory; and a plug-in folder with the ML plug-in beside
	/// a library that cannot be loaded.
	struct MemoryLimitInputs : HostTest::BallInputs
	{
		MemoryLimitInputs()
		{
			writeTube();

			constexpr int side = 128;
			auto balls = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, side, side, side));
			for (int k = 0; k < 8; ++k)
			{
				const int cx = 32 + 64 * (k & 1), cy = 32 + 64 * ((k >> 1) & 1), cz = 32 + 64 * (k >> 2);
				for (int z = 0; z < side; ++z)
					for (int y = 0; y < side; ++y)
						for (int x = 0; x < side; ++x)
							if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= 28 * 28)
								balls->pointer()[(size_t(z) * side + y) * side + x] = uint8_t(k + 1);
			}
			EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(balls))), root / "balls.mha"));

			fs::create_directories(root / "broken-plugin");
			fs::create_symlink(fs::path(QUORVANE_PLUGIN_DIR) / "libQuorvaneMLPlugin.so",
							   root / "broken-plugin" / "libQuorvaneMLPlugin.so");
			std::ofstream(root / "broken-plugin" / "libBroken.so") << "not a library\n";
			fs::create_directories(root / "rows");
		}
	};

	/// `text` with "{root}" and "{dir}" replaced.
	std::string withMemoryFolders(std::string text, const fs::path& root, const fs::path& dir)
	{
		for (const auto& [name, folder] : {std::pair{"{root}", root}, std::pair{"{dir}", dir}})
			for (size_t at; (at = text.find(name)) != std::string::npos;)
				text.replace(at, std::string(name).size(), folder.string());
		return text;
	}


	/// Whether the host is built with AddressSanitizer, which reserves terabytes of address space
	/// for its shadow memory and so cannot start under any address-space limit.
	constexpr bool kMemoryLimitSanitizedHost =
#if defined(__SANITIZE_ADDRESS__)
		true;
#else
		false;
#endif

	/// The rows; the runs' arguments follow the host's path. `plugins` is the build's plug-in folder.
	std::vector<MemoryLimitRow> memoryLimitRows(const std::string& plugins)
	{
		auto run = [&](std::vector<std::string> arguments)
		{
			arguments.insert(arguments.begin(), "run");
			for (const std::string more : {"--plugins", plugins.c_str(), "--quiet", "--out", "{dir}/out"})
				arguments.push_back(more);
			return arguments;
		};
		const std::vector<std::string> segment = {"{root}/ball.mha", "--labels", "{root}/seeds.mha"};
		auto with = [](std::string id, std::vector<std::string> arguments)
		{
			arguments.insert(arguments.begin(), std::move(id));
			return arguments;
		};
		const std::string descriptorsProblem =
			"the sanitizers' own checks open pipes, for which the limit leaves no descriptor";

		std::vector<MemoryLimitRow> rows = {
			// The toolkit's start and what it reads, and loading the plug-ins.
			{.name = "start-up", .arguments = run(with("Seg.GraphBasedSegmentation", segment)),
			 .addressSpaceMiB = memoryLimitMebibytes(240, 300, 3)},
			// The ML plug-in's algorithm runs where the segmentation plug-in did not fit: its failure
			// is the one line.
			{.name = "segmentation plug-in not loaded, ML algorithm fails",
			 .arguments = run({"ML.MachineLearningModel", "{root}/ball.mha"}),
			 .addressSpaceMiB = memoryLimitMebibytes(240, 300, 3), .outcome = MemoryLimitOutcome::OneLine},
			// The direct solver's symbolic analysis and factorisation on a small volume.
			{.name = "direct solver, graph-based segmentation", .arguments = run(with("Seg.GraphBasedSegmentation", segment)),
			 .addressSpaceMiB = memoryLimitMebibytes(270, 300, 2)},
			{.name = "direct solver, interactive segmentation",
			 .arguments = run(with("Seg.InteractiveSegmentation", segment)),
			 .addressSpaceMiB = memoryLimitMebibytes(270, 300, 2)},
			// The software GL driver: a small run fits far below a gigabyte. The sweep starts where its
		// display cannot open and passes through the few MiB where it opened but its contexts and
		// first draws do not fit (where the driver would end the process by a fault).
			{.name = "software GL driver, centerline",
			 .arguments = run({"Seg.CenterlineExtraction", "{root}/tube.mha", "--set", "Points=0 0 -12 0 0 12"}),
			 .addressSpaceMiB = memoryLimitMebibytes(428, 680, 3)},
			// Below that window the driver's libraries do not fit as its display opens: EGL names
			// no cause, and the line says what is missing.
			{.name = "software GL driver whose libraries do not fit, centerline",
			 .arguments = run({"Seg.CenterlineExtraction", "{root}/tube.mha", "--set", "Points=0 0 -12 0 0 12"}),
			 .addressSpaceMiB = memoryLimitMebibytes(340, 420, 20), .outcome = MemoryLimitOutcome::OneLine,
			 .errorText = "not enough memory"},
			{.name = "software GL driver, centerline, room for it",
			 .arguments = run({"Seg.CenterlineExtraction", "{root}/tube.mha", "--set", "Points=0 0 -12 0 0 12"}),
			 .addressSpaceMiB = memoryLimitMebibytes(700, 1000, 100), .outcome = MemoryLimitOutcome::Success},
			// Meshes of eight labels, written one after the other.
			{.name = "meshes", .arguments = run({"Seg.LabelToMesh", "{root}/balls.mha"}),
			 .addressSpaceMiB = memoryLimitMebibytes(340, 700, 40)},
			// Too few file descriptors: the host's line is the only one. The limit means the same
			// whatever the test runner left open in the test process (a log as descriptor 3).
			{.name = "four file descriptors", .arguments = run(with("Seg.GraphBasedSegmentation", segment)),
			 .addressSpaceMiB = {}, .limits = {{RLIMIT_NOFILE, 4}}, .outcome = MemoryLimitOutcome::OneLine,
			 .sanitizerProblem = descriptorsProblem},
			// A plug-in that cannot be loaded beside the one whose algorithm runs: a failure of the
			// run is one line, and a success warns about the plug-in.
			{.name = "library that cannot be loaded, ML algorithm fails",
			 .arguments = {"run", "ML.MachineLearningModel", "{root}/ball.mha", "--plugins", "{root}/broken-plugin", "--out",
						   "{dir}/out"},
			 .addressSpaceMiB = {}, .outcome = MemoryLimitOutcome::OneLine, .errorText = "configPath"},
		};
		// Where the room left after the plug-ins is a few thread stacks, the OpenMP teams of the
		// host's thread (8 MiB of stack a thread) must fit beside the run's data: every id of the
		// table with the machine's team, and the OpenMP ids with a team larger than the cores asked.
		const std::pair<std::string, std::vector<std::string>> openMpWindowRuns[] = {
			{"Seg.HistogramIntensityClustering", {"{root}/ball.mha"}},
			{"Seg.ImageMatting", segment},
			{"Seg.GraphBasedSegmentation", segment},
			{"Seg.InteractiveSegmentation", segment},
			{"ML.MachineLearningModel", {"{root}/ball.mha"}},
			{"Seg.CenterlineExtraction", {"{root}/tube.mha", "--set", "Points=0 0 -12 0 0 12"}},
			{"Seg.LabelToMesh", {"{root}/balls.mha"}},
		};
		for (const auto& [id, arguments] : openMpWindowRuns)
			for (const std::string team : {"", "16"})
				if (team.empty() || id == "Seg.HistogramIntensityClustering" || id == "Seg.ImageMatting")
					rows.push_back({.name = "OpenMP teams beside the last room, " + id + (team.empty() ? "" : ", team of " + team),
									.arguments = run(with(id, arguments)), .addressSpaceMiB = memoryLimitMebibytes(270, 312, 2),
									.environment = team.empty() ? std::map<std::string, std::string>{}
																: std::map<std::string, std::string>{{"OMP_NUM_THREADS", team}}});
		// Each headless command, with as many descriptors as the test has and with five, and a
		// font configuration of its own whose cache folder is empty: the command draws no text, so
		// it reads no font database and writes no cache (a font library scanning a folder under a
		// descriptor limit would record it as empty for every later program).
		const std::pair<std::string, std::vector<std::string>> headlessCommands[] = {
			{"algorithms", {"algorithms", "{root}/ball.mha", "--plugins", plugins}},
			{"plugins", {"plugins", "--plugins", plugins}},
			{"run", run(with("Seg.GraphBasedSegmentation", segment))},
			{"slice", {"slice", "{root}/ball.mha", "--labels", "{root}/seeds.mha", "--png", "{dir}/slice.png", "--plugins",
					   plugins}},
		};
		for (const auto& [command, arguments] : headlessCommands)
		{
			rows.push_back({.name = "font cache, " + command, .arguments = arguments, .addressSpaceMiB = {},
							.outcome = MemoryLimitOutcome::Success, .privateFonts = true});
			rows.push_back({.name = "font cache, " + command + ", five descriptors", .arguments = arguments,
							.addressSpaceMiB = {}, .limits = {{RLIMIT_NOFILE, 5}}, .sanitizerProblem = descriptorsProblem,
							.privateFonts = true});
		}
		return rows;
	}

	/// Runs the rows that a sanitized host can run (`sanitizedHostCanRun`), or the others.
	void runMemoryLimitRows(bool sanitizedHostCanRun)
	{
		const MemoryLimitInputs in;
		const fs::path& root = in.root;
		const std::vector<MemoryLimitRow> rows = memoryLimitRows(QUORVANE_PLUGIN_DIR);
		// A test runner (ctest) hands the test process its log as a descriptor that children
		// inherit: the runs start beside such a descriptor, as they would there.
		const TestSupport::InheritedDescriptor runnersLog;

		struct Run
		{
			const MemoryLimitRow* row;
			rlim_t mebibytes; ///< 0: no address-space limit
			fs::path dir;
		};
		const HostTest::PrivateFontFolder fonts(root / "fonts");
		std::vector<Run> runs;
		bool fontRowsLeftOut = false;
		for (const MemoryLimitRow& row : rows)
		{
			const bool sanitizedHostCannot = !row.addressSpaceMiB.empty() || !row.sanitizerProblem.empty();
			if (sanitizedHostCannot == sanitizedHostCanRun)
				continue;
			if (row.privateFonts && !fonts.problem().empty())
			{
				fontRowsLeftOut = true;
				continue;
			}
			const std::vector<rlim_t> limits = row.addressSpaceMiB.empty() ? std::vector<rlim_t>{0} : row.addressSpaceMiB;
			for (const rlim_t limit : limits)
				runs.push_back({&row, limit, root / "rows" / std::to_string(runs.size())});
		}

		auto commandOf = [&](const Run& r, size_t)
		{
			fs::create_directories(r.dir);
			TestSupport::ShellCommand command;
			command.arguments = {QUORVANE_HOST_EXE};
			for (const std::string& a : r.row->arguments)
				command.arguments.push_back(withMemoryFolders(a, root, r.dir));
			// The thread runtime's and the GL driver's settings of the test's own environment do
			// not reach the host.
			for (char** e = environ; *e; ++e)
				if (const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
					name.starts_with("OMP_") || name.starts_with("GOMP_") || name.starts_with("LP_"))
					command.environment[name] = std::nullopt;
			for (const auto& [name, value] : r.row->environment)
				command.environment[name] = value;
			if (r.row->privateFonts)
				command.environment["FONTCONFIG_FILE"] = fonts.configurationFor(r.dir).string();
			command.limits = r.row->limits;
			if (r.mebibytes > 0)
				command.limits.emplace_back(RLIMIT_AS, r.mebibytes << 20);
			return command;
		};
		auto check = [&](const Run& r, const TestSupport::ShellResult& result)
		{
			const std::string what = r.row->name + (r.mebibytes > 0 ? " at " + std::to_string(r.mebibytes) + " MiB" : "") +
									 "\n--- out:\n" + result.out + "--- err:\n" + result.err;
			EXPECT_FALSE(result.hung) << what;
			EXPECT_EQ(result.signal, 0) << what;
			EXPECT_EQ(result.err.find("libgomp"), std::string::npos) << what;
			const bool succeeded = result.exitCode == 0;
			if (r.row->outcome == MemoryLimitOutcome::Success)
			{
				EXPECT_TRUE(succeeded) << what;
			}
			if (r.row->outcome == MemoryLimitOutcome::OneLine)
			{
				EXPECT_FALSE(succeeded) << what;
			}
			if (!succeeded)
			{
				EXPECT_EQ(result.exitCode, 1) << what;
				EXPECT_EQ(TestSupport::lineCount(result.err), 1) << what;
				EXPECT_NE(result.err.find(r.row->errorText), std::string::npos) << what;
				// Outputs written before the failure: the line names what was not written.
				if (result.out.find("wrote ") != std::string::npos)
				{
					EXPECT_NE(result.err.find("output-"), std::string::npos) << what;
				}
			}
			EXPECT_EQ(HostTest::leftoverTemporaries(r.dir), std::vector<std::string>{}) << what;
			if (r.row->privateFonts)
			{
				// The host read no font database, so it wrote no cache; what the font library
				// finds afterwards is every font of the folder.
				EXPECT_EQ(HostTest::PrivateFontFolder::cacheFilesOf(r.dir), std::set<std::string>{}) << what;
				EXPECT_EQ(fonts.listedBy(r.dir), fonts.files()) << what;
			}
		};

		// A few runs side by side; the deadline only catches a host that hangs.
		HostTest::runSideBySide<Run>(runs, 4, std::chrono::seconds(300), commandOf, check);
		if (fontRowsLeftOut)
			GTEST_SKIP() << "the rows with a font configuration of their own did not run: " << fonts.problem();
	}
}

TEST(HostUnderMemoryLimits, EveryLimitEndsInSuccessOrOneLineWithNothingLeftBehind)
{
	runMemoryLimitRows(true);
}

// The rows under an address-space limit or very few descriptors: a sanitized host cannot start
// there. CI runs them against a release build of the host.
TEST(HostUnderMemoryLimits, LimitsASanitizedHostCannotRunEndInSuccessOrOneLine)
{
	if (kMemoryLimitSanitizedHost)
		GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit, and its checks open pipes that a "
						"small descriptor limit leaves no room for: the release build runs these rows";
	runMemoryLimitRows(false);
}

// Below the start-up row: where the limit stops the loader itself it says so in its own line (exit
// 127: no code of the host's has run); above that, where a library's start-up runs out of memory
// before main, the end is the host's one line, never an abort with the C++ runtime's lines. A
// library the loader starts before main may print its own line first when its start-up finds no
// memory (at which limit depends on how the binaries lie in memory): that line is not the host's,
// so the host's part is its last line, the only one of its own.
TEST(HostUnderMemoryLimits, BelowTheStartEveryRunEndsInTheLoadersLineOrOneLineASanitizedHostCannotRun)
{
	if (kMemoryLimitSanitizedHost)
		GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit: the release build runs these rows";
	for (rlim_t mebibytes = 200; mebibytes <= 250; ++mebibytes)
	{
		TestSupport::ShellCommand command;
		command.arguments = {QUORVANE_HOST_EXE, "algorithms", "--plugins", QUORVANE_PLUGIN_DIR};
		command.limits.emplace_back(RLIMIT_AS, mebibytes << 20);
		const TestSupport::ShellResult result = TestSupport::ShellChild(command).finish(std::chrono::seconds(120));
		const std::string what = std::to_string(mebibytes) + " MiB:\n" + result.err;
		ASSERT_FALSE(result.hung) << what;
		const auto lines = std::count(result.err.begin(), result.err.end(), '\n');
		if (result.shellStatus() == 127)
			EXPECT_NE(result.err.find("error while loading shared libraries"), std::string::npos) << what;
		else if (result.shellStatus() == 1)
		{
			std::vector<std::string> errLines;
			std::istringstream stream(result.err);
			for (std::string line; std::getline(stream, line);)
				errLines.push_back(line);
			const auto hostLines = std::count_if(errLines.begin(), errLines.end(),
												 [](const std::string& line) { return line.starts_with("quorvane: "); });
			EXPECT_TRUE(lines == long(errLines.size()) && hostLines == 1 && errLines.back().starts_with("quorvane: ")) << what;
		}
		else
			EXPECT_EQ(result.shellStatus(), 0) << what;
	}
}
