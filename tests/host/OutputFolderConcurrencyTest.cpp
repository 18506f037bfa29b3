// Runs side by side that write into folders of one new parent: a run that fails removes the
// folders it created and left empty, the parent too, and the other runs still get their own
// folders (the host's side-by-side runs into "out/<run>").
#include "host/OutputTarget.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace Quorvane::Host;
namespace fs = std::filesystem;

TEST(HostOutputFoldersConcurrency, RunsIntoOneNewParentEachGetTheirFolderWhileOthersRemoveTheirs)
{
	QTemporaryDir dir;
	const fs::path root = dir.path().toStdString();
	// Each round, every run creates "<round>/out/<run>" at once and removes what it created right
	// away, as a refused run does; the parent's removal falls between another run's look at the
	// path and its own folder's creation in some rounds.
	constexpr int kRounds = 100;
	constexpr int kRuns = 4;
	std::vector<std::string> failures;
	for (int round = 0; round < kRounds; ++round)
	{
		std::vector<std::error_code> errors(kRuns);
		std::vector<char> made(kRuns, 0);
		std::latch start(kRuns);
		std::vector<std::thread> runs;
		for (int run = 0; run < kRuns; ++run)
			runs.emplace_back(
				[&, run]
				{
					const fs::path folder = root / std::to_string(round) / "out" / std::to_string(run);
					OutputTarget::CreatedFolders created;
					start.arrive_and_wait();
					errors[run] = created.createMissing(folder);
					std::error_code ec;
					made[run] = fs::is_directory(folder, ec);
				});
		for (std::thread& run : runs)
			run.join();
		for (int run = 0; run < kRuns; ++run)
			if (errors[run] || !made[run])
				failures.push_back("round " + std::to_string(round) + ", run " + std::to_string(run) + ": " +
								   (errors[run] ? errors[run].message() : "no folder"));
	}
	EXPECT_TRUE(failures.empty()) << failures.size() << " runs had no folder, first: " << failures.front();
}
