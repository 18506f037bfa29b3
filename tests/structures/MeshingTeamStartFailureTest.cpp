// The OpenMP runtime ends the process (exit, after its own line) when it cannot start a thread of a
// team. Where that happens while a thread's team lease starts its team, that thread holds the
// leases' count, and the process's exit waits for the mesher's running jobs: a job waiting for
// the count must not be one of them, or the process never ends. A child process makes the
// runtime's thread creation fail at that moment by standing in for the thread-creation function
// (possible only without sanitizers, whose runtimes take that function themselves).
#include "sdk/lib/algorithm/OpenMpTeamLease.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "structures/Structure.h"
#include "structures/StructuresViewRenderer.h"
#include "tests/structures/SpinGuiEvents.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

namespace
{
	/// Whether the runtime's thread creations fail from now on (the child's holder arms it).
	std::atomic<bool> failRuntimeThreads{false};
	/// Whether an armed creation has arrived (the holder is inside its lease's team start).
	std::atomic<bool> runtimeCreationArrived{false};
	/// Whether a mesher job has begun its work (its observer ran).
	std::atomic<bool> meshingJobBegun{false};
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/// Every thread creation of the test program passes through here to the C library's; once armed,
/// those of the OpenMP runtime wait until a mesher job has begun (or 3 s), give it the time to
/// reach the leases' count, and fail as they would with no thread left.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
	using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
	static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
	if (failRuntimeThreads.load())
	{
		Dl_info caller{};
		if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname && std::strstr(caller.dli_fname, "libgomp"))
		{
			runtimeCreationArrived = true;
			for (int i = 0; i < 300 && !meshingJobBegun.load(); ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
			return EAGAIN;
		}
	}
	return create(thread, attributes, start, argument);
}
constexpr bool kCanStandInForThreadCreation = true;
#else
constexpr bool kCanStandInForThreadCreation = false;
#endif

using namespace Quorvane;
using Mesher = Seg::StructuresViewRenderer::AsyncMeshFromStructure;

namespace
{
	/// The child: a mesher's job goes on while another thread's lease starts its team, which the
	/// runtime cannot start.
	void teamStartFailureChild()
	{
		TestSupport::qtApplication();
		constexpr int side = 48;
		std::shared_ptr<MemImage> frame = TypedImage<std::uint8_t>::create({side, side, side});
		auto* voxels = static_cast<std::uint8_t*>(frame->pointer());
		for (int z = 0; z < side; ++z)
			for (int y = 0; y < side; ++y)
				for (int x = 0; x < side; ++x)
					voxels[(std::size_t(z) * side + std::size_t(y)) * side + std::size_t(x)] =
						(x - 24) * (x - 24) + (y - 24) * (y - 24) + (z - 24) * (z - 24) <= 100 ? 1 : 0;
		SharedImageSet labels(frame);
		labels.setModality(Data::LABEL);
		Seg::Structure structure(labels, 1);
		auto mesher = std::make_unique<Mesher>();
		// The job, once begun, goes on only when the other thread's team is starting.
		mesher->setJobObserver(
			[](const Seg::Structure*)
			{
				meshingJobBegun = true;
				for (int i = 0; i < 300 && !runtimeCreationArrived.load(); ++i)
					std::this_thread::sleep_for(std::chrono::milliseconds(10));
			});
		mesher->addStructure(&structure);
		Testing::spinGuiEventsUntil([] { return meshingJobBegun.load(); }, std::chrono::seconds(10));
		std::thread holder(
			[]
			{
				failRuntimeThreads = true;
				const OpenMpTeamLease lease(1);
				std::cout << "the team started: " << lease.threads() << std::endl;
			});
		holder.join();
		std::cout << "the runtime did not end the process" << std::endl;
	}
}

TEST(StructuresMeshingUnderLimitsConcurrency, TheRuntimeEndingTheProcessWhileALeaseStartsItsTeamEndsIt)
{
	if (std::getenv("QUORVANE_TEAM_START_FAILURE_CHILD"))
	{
		teamStartFailureChild();
		return;
	}
	if (!kCanStandInForThreadCreation)
		GTEST_SKIP() << "the sanitizers' runtimes take the thread-creation function themselves (the release "
						"condition of scripts/test-matrix.sh and CI's release phase run this test)";
	TestSupport::ShellCommand child;
	const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
	child.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
					   std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
	// A lease starts its team at once only under a memory limit; this one leaves ample room.
	child.environment = {{"GTEST_SHARD_INDEX", std::nullopt}, {"GTEST_TOTAL_SHARDS", std::nullopt},
						 {"QUORVANE_TEAM_START_FAILURE_CHILD", "1"}, {"OMP_NUM_THREADS", "4"}};
	child.limits.emplace_back(RLIMIT_AS, rlim_t(64) << 30);
	child.mergeOutput = true;
	const TestSupport::ShellResult result = TestSupport::ShellChild(child).finish(std::chrono::seconds(90));
	ASSERT_FALSE(result.hung) << result.err;
	// The runtime's own end: its line, and its exit status.
	EXPECT_EQ(result.shellStatus(), 1) << result.err;
	EXPECT_NE(result.err.find("Thread creation failed"), std::string::npos) << result.err;
}
