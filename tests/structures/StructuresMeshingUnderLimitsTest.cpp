// Meshing structures when the address space runs short. The test runs itself again in child
// processes under address-space limits swept from just above what the child needs to start up to
// well beyond what the meshing needs: one structure meshed on the calling thread, and six
// structures of one label map meshed in the background while they are edited, the mesher then
// destroyed or the process ended with its jobs still running. Whatever the limit, each structure
// ends with its mesh (of the right size) or with none, and the child exits 0: no exception, no
// signal, no message of the OpenMP runtime in its place.
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/Structure.h"
#include "structures/StructureMesher.h"
#include "structures/StructuresViewRenderer.h"
#include "tests/structures/SpinGuiEvents.h"
#include "tests/support/FileText.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quorvane;
using Mesher = Seg::StructuresViewRenderer::AsyncMeshFromStructure;

namespace
{
	/// Whether this executable is built with a sanitizer that reserves terabytes of address space
	/// for its shadow memory and so cannot start under an address-space limit.
	constexpr bool kMeshingSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
		true;
#else
		false;
#endif

	constexpr int kMeshingSide = 128;
	constexpr int kMeshingRadius = 20;

	/// Label `k + 1` (k < 6) in a ball of radius `radius` centred at the k-th of six places of a
	/// grid of the side above, shifted by `shift` voxels along x.
	void meshingBalls(SharedImageSet& labels, int radius, int shift)
	{
		MemImage* image = labels.mem();
		auto* voxels = static_cast<std::uint8_t*>(image->pointer());
		std::fill(voxels, voxels + image->elementCount(), std::uint8_t(0));
		for (int k = 0; k < 6; ++k)
		{
			const int cx = 32 + 64 * (k & 1) + shift, cy = 24 + 40 * (k >> 1), cz = 64;
			for (int z = cz - radius; z <= cz + radius; ++z)
				for (int y = cy - radius; y <= cy + radius; ++y)
					for (int x = cx - radius; x <= cx + radius; ++x)
						if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= radius * radius)
							voxels[(std::size_t(z) * kMeshingSide + std::size_t(y)) * kMeshingSide + std::size_t(x)] =
								std::uint8_t(k + 1);
		}
		labels.get()->setDirtyMem();
	}

	/// Whether `mesh` is a ball's surface of the given radius (unit spacing): its extent along
	/// each axis is the diameter, within the smoothing's reach.
	bool meshingIsBall(const Mesh& mesh, int radius)
	{
		const Eigen::Vector3d sizes = mesh.boundingBox().sizes();
		for (int axis = 0; axis < 3; ++axis)
			if (std::abs(double(sizes[axis]) - 2.0 * radius) > 1.5)
				return false;
		return true;
	}

	/// Bytes of address space this process uses now.
	long long meshingAddressSpaceInUse()
	{
		std::ifstream status("/proc/self/status");
		std::string key;
		while (status >> key)
		{
			if (key == "VmSize:")
			{
				long long kilobytes = 0;
				status >> kilobytes;
				return kilobytes * 1024;
			}
			status.ignore(1 << 12, '\n');
		}
		return 0;
	}

	/// What a child does, named by QUORVANE_MESHING_CHILD.
	void meshingChildWork(const std::string& mode)
	{
		TestSupport::qtApplication();
		std::cout << "footprint " << meshingAddressSpaceInUse() << std::endl;
		if (mode == "footprint")
			return;
		// Just above the start the test's own label map may not fit: then there is nothing to mesh.
		std::shared_ptr<MemImage> frame = TypedImage<std::uint8_t>::create({kMeshingSide, kMeshingSide, kMeshingSide});
		if (!frame)
		{
			std::cout << "no room for the label map" << std::endl;
			return;
		}
		auto labels = std::make_unique<SharedImageSet>(frame);
		labels->setModality(Data::LABEL);
		meshingBalls(*labels, kMeshingRadius, 0);
		if (mode == "one")
		{
			std::shared_ptr<TypedImage<std::uint8_t>> mask = Seg::StructureMesher::createMask(*labels->mem(), 1);
			if (!mask)
			{
				std::cout << "no mask" << std::endl;
				return;
			}
			const std::unique_ptr<Mesh> mesh = Seg::StructureMesher::meshFromMask(mask, labels->matrix());
			EXPECT_TRUE(!mesh || meshingIsBall(*mesh, kMeshingRadius));
			std::cout << (mesh ? "mesh" : "null") << std::endl;
			return;
		}
		std::vector<std::unique_ptr<Seg::Structure>> structures;
		for (int k = 0; k < 6; ++k)
			structures.push_back(std::make_unique<Seg::Structure>(*labels, k + 1));
		auto mesher = std::make_unique<Mesher>();
		for (const auto& structure : structures)
			mesher->addStructure(structure.get());
		// Edits while the first meshes build: every structure's job is rerun on the last one.
		for (int shift = 1; shift <= 4; ++shift)
		{
			meshingBalls(*labels, kMeshingRadius, shift);
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			QCoreApplication::processEvents();
		}
		if (mode == "exit")
		{
			std::cout << "exit with jobs running" << std::endl;
			std::exit(0);
		}
		const bool settled = Testing::spinGuiEventsUntil(
			[&]
			{
				for (const auto& structure : structures)
					if (mesher->isComputing(structure.get()))
						return false;
				return true;
			},
			std::chrono::seconds(240));
		EXPECT_TRUE(settled);
		int meshes = 0;
		for (const auto& structure : structures)
			if (const std::shared_ptr<const Mesh> mesh = mesher->getMesh(structure.get()))
			{
				EXPECT_TRUE(meshingIsBall(*mesh, kMeshingRadius));
				++meshes;
			}
		mesher.reset();
		std::cout << "meshes " << meshes << std::endl;
	}

	struct MeshingRow
	{
		const char* name;
		const char* mode;
		long long fromMiB, toMiB, stepMiB; ///< above the child's start-up footprint
		const char* teamThreads = nullptr; ///< OMP_NUM_THREADS of the child; null: the test's own
	};

	/// "Suite.Test" of the running test, for a child process that runs it alone.
	std::string meshingCurrentTest()
	{
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		return std::string(info->test_suite_name()) + "." + info->name();
	}

	TestSupport::ShellCommand meshingChild(const std::string& mode, long long addressSpaceBytes,
										   const char* teamThreads = nullptr)
	{
		TestSupport::ShellCommand child;
		// Once, whatever repetition the user asked of this process (GTEST_REPEAT): each row's
		// child does its row's work, and the sweep's length is that of its rows.
		child.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
						   "--gtest_filter=" + meshingCurrentTest(), "--gtest_repeat=1"};
		child.environment = {{"GTEST_SHARD_INDEX", std::nullopt}, {"GTEST_TOTAL_SHARDS", std::nullopt},
							 {"QUORVANE_MESHING_CHILD", mode}};
		if (teamThreads)
			child.environment["OMP_NUM_THREADS"] = teamThreads;
		if (addressSpaceBytes > 0)
			child.limits.emplace_back(RLIMIT_AS, rlim_t(addressSpaceBytes));
		child.mergeOutput = true;
		return child;
	}
}

TEST(StructuresMeshingUnderLimitsConcurrency, EveryStructureEndsWithItsMeshOrNoneAndTheProcessExitsNormally)
{
	if (const char* mode = std::getenv("QUORVANE_MESHING_CHILD"))
	{
		meshingChildWork(mode);
		return;
	}
	if (kMeshingSanitizedBuild)
		GTEST_SKIP() << "the sanitizers cannot run under an address-space limit (scripts/test.sh runs this test "
						"against its build without sanitizers)";

	// The child's own start: the limits are set above it. A process started under an
	// address-space limit starts differently (capped arenas, a thread started and ended at once),
	// and so may one asked for another team: the start is measured under a limit well above it,
	// with each team setting of the rows.
	auto measureFootprint = [](long long limit, const char* teamThreads) -> long long
	{
		const TestSupport::ShellResult run =
			TestSupport::ShellChild(meshingChild("footprint", limit, teamThreads)).finish(std::chrono::minutes(2));
		EXPECT_EQ(run.shellStatus(), 0) << run.err;
		const std::size_t at = run.err.find("footprint ");
		EXPECT_NE(at, std::string::npos) << run.err;
		return at == std::string::npos ? 0 : std::stoll(run.err.substr(at + 10));
	};
	const long long unlimitedFootprint = measureFootprint(0, nullptr);
	ASSERT_GT(unlimitedFootprint, 0);
	std::map<std::string, long long> footprints;
	for (const char* teamThreads : {static_cast<const char*>(nullptr), "16"})
	{
		const long long footprint = measureFootprint(unlimitedFootprint + (std::int64_t(256) << 20), teamThreads);
		ASSERT_GT(footprint, 0);
		footprints[teamThreads ? teamThreads : ""] = footprint;
	}

	// Just above the child's start the mask and the calling thread's OpenMP team (a stack of
	// several MiB a thread) compete for the last MiB; a team asked larger than the cores makes
	// that the same on any machine.
	const MeshingRow rows[] = {
		{"one structure on the calling thread, just above the start", "one", 4, 30, 2},
		{"one structure on the calling thread, a team of 16 asked", "one", 4, 48, 2, "16"},
		{"one structure on the calling thread", "one", 16, 528, 32},
		{"six structures edited while they mesh", "six", 16, 2576, 160},
		{"six structures, the process ends with jobs running", "exit", 16, 2576, 320},
		// Where the room left holds a few meshes and a few teams' stacks, the pool's teams, the
		// mask's team and the meshes compete for the same MiB.
		{"six structures edited while they mesh, the teams and meshes competing", "six", 80, 336, 16},
		{"six structures edited while they mesh, the teams and meshes competing, a team of 16 asked", "six", 80, 336, 32, "16"},
		{"six structures, the process ends with jobs running, the teams and meshes competing", "exit", 80, 336, 32},
	};
	struct Run
	{
		const MeshingRow* row;
		long long limit;
	};
	std::vector<Run> runs;
	for (const MeshingRow& row : rows)
	{
		for (long long mib = row.fromMiB; mib <= row.toMiB; mib += row.stepMiB)
			runs.push_back({&row, footprints.at(row.teamThreads ? row.teamThreads : "") + (mib << 20)});
		runs.push_back({&row, 0});
	}
	auto check = [&](const Run& r, const TestSupport::ShellResult& result)
	{
		const std::string what = std::string(r.row->name) + " under " +
								 (r.limit > 0 ? std::to_string(r.limit >> 20) + " MiB" : std::string("no limit")) +
								 "\n" + result.err;
		EXPECT_FALSE(result.hung) << what;
		EXPECT_EQ(result.shellStatus(), 0) << what;
		EXPECT_EQ(result.err.find("libgomp"), std::string::npos) << what;
		if (std::string(r.row->mode) != "exit")
		{
			EXPECT_EQ(TestSupport::occurrences(result.err, "[  PASSED  ] 1 test."), 1) << what;
		}
		if (r.limit == 0)
		{
			// With room the meshes are all there.
			const char* whole = std::string(r.row->mode) == "one" ? "\nmesh\n" : std::string(r.row->mode) == "six" ? "meshes 6" : "exit with jobs running";
			EXPECT_NE(result.err.find(whole), std::string::npos) << what;
		}
	};
	// A few children side by side; the deadline only catches one that hangs.
	constexpr std::size_t atOnce = 3;
	std::deque<std::pair<const Run*, std::unique_ptr<TestSupport::ShellChild>>> running;
	auto finishOldest = [&]
	{
		check(*running.front().first, running.front().second->finish(std::chrono::minutes(5)));
		running.pop_front();
	};
	for (const Run& r : runs)
	{
		if (running.size() == atOnce)
			finishOldest();
		running.emplace_back(&r, std::make_unique<TestSupport::ShellChild>(
									 meshingChild(r.row->mode, r.limit, r.row->teamThreads)));
	}
	while (!running.empty())
		finishOldest();
}
