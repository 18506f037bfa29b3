// What counting the threads that can start costs the start of a process under a limit on the
// user's threads near the system's threads, where the threads are started and joined to count
// them (far below the limit the start-up does not count).

#include "sdk/startup/ProcessLimits.h"
#include "sdk/startup/StartableThreads.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
	/// Runs the count under a soft limit `headroom` threads above the system's current threads.
	void countUnderLimit(benchmark::State& state, long long headroom)
	{
		rlimit previous{};
		getrlimit(RLIMIT_NPROC, &previous);
		const int wanted = int(state.range(0));
		rlimit lowered = previous;
		int runnable = 0;
		long long systemThreads = 0;
		quorvaneSystemThreads(&runnable, &systemThreads);
		lowered.rlim_cur = rlim_t(systemThreads + headroom);
		if (previous.rlim_max != RLIM_INFINITY && lowered.rlim_cur > previous.rlim_max)
			lowered.rlim_cur = previous.rlim_max;
		setrlimit(RLIMIT_NPROC, &lowered);
		state.SetLabel("limit " + std::to_string(lowered.rlim_cur));
		for (auto _ : state)
			benchmark::DoNotOptimize(quorvaneThreadsThatStart(wanted));
		setrlimit(RLIMIT_NPROC, &previous);
	}

	void BM_StartableThreadsNearTheLimit(benchmark::State& state)
	{
		countUnderLimit(state, state.range(0));
	}
	BENCHMARK(BM_StartableThreadsNearTheLimit)->Arg(1)->Arg(8)->Arg(16);

	/// Near the limit while another thread of the process starts a thread that lives 20 ms every
	/// 40 ms: the count waits for its own threads to leave, not for the process's thread count to
	/// come back (which waited for the other thread's end whenever it started during a count).
	void BM_StartableThreadsNearTheLimitWhileOthersStart(benchmark::State& state)
	{
		std::atomic<bool> stop{false};
		std::thread neighbour([&stop] {
			while (!stop.load())
			{
				std::thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }).join();
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
		});
		countUnderLimit(state, state.range(0) + 2);
		stop = true;
		neighbour.join();
	}
	BENCHMARK(BM_StartableThreadsNearTheLimitWhileOthersStart)->Arg(1)->Arg(8);
}

BENCHMARK_MAIN();
