// Process-wide OpenMP defaults for a machine shared with other processes. The OpenMP runtime reads
// its settings from the environment once, while it is initialised, and by default lets idle
// worker threads spin for milliseconds after every parallel pass: on a busy machine those threads
// take the cores that other processes (and this process's own late threads) need, and a
// computation of many short passes slows down many times over. This library's initialiser runs
// before the runtime's (the library depends on nothing but the C library and is loaded after the
// runtime) and shortens the spin unless the user chose a wait policy or spin count.
//
// Under a limit on the user's processes (`ulimit -u`, a container's limit) the runtime ends the
// program when it cannot start a worker thread. Unless the user chose a thread limit, every team
// (also one the user's thread count or a library's fixed count asks for) is kept to the threads
// that can be started now, and those threads stay kept for the teams: the process's other
// threads (pools, libraries' workers) take only the room beyond them.

#include "sdk/startup/StartableThreads.h"

#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/resource.h>

namespace
{
	/// About 0.1 ms of spinning: enough to bridge the gap between consecutive parallel passes of
	/// one computation, short enough that idle threads leave the cores to others.
	constexpr const char* kSpinCount = "10000";

	/// The largest team size the user's `OMP_NUM_THREADS` asks for at any nesting level (0 when
	/// unset or unreadable).
	int requestedThreads()
	{
		const char* text = std::getenv("OMP_NUM_THREADS");
		int largest = 0;
		while (text && *text)
		{
			char* end = nullptr;
			const long count = std::strtol(text, &end, 10);
			if (end == text)
				break;
			if (count > largest)
				largest = count > 4096 ? 4096 : int(count);
			text = *end == ',' ? end + 1 : end;
		}
		return largest;
	}

	/// Worker threads kept for the OpenMP teams (see quorvaneOpenMpWorkerThreads()).
	int openMpWorkerThreads = 0;

	/// The user's thread limit, 0 when unset or unreadable.
	int userThreadLimit()
	{
		const char* text = std::getenv("OMP_THREAD_LIMIT");
		if (!text)
			return 0;
		char* end = nullptr;
		const long limit = std::strtol(text, &end, 10);
		return end != text && limit > 0 ? (limit > 4096 ? 4096 : int(limit)) : 0;
	}

	/// Under a limit on the user's threads, caps every OpenMP team at the threads that can be
	/// started, when fewer than the largest team the process may open (one per processor it may
	/// use, or the user's thread count) can, and keeps that team's workers.
	void fitTeamToThreadLimit()
	{
		rlimit processes{};
		if (getrlimit(RLIMIT_NPROC, &processes) != 0 || processes.rlim_cur == RLIM_INFINITY)
			return;
		cpu_set_t usable;
		if (sched_getaffinity(0, sizeof usable, &usable) != 0)
			return;
		const int requested = requestedThreads();
		const int workers = (requested > CPU_COUNT(&usable) ? requested : CPU_COUNT(&usable)) - 1;
		if (const int limit = userThreadLimit())
		{
			openMpWorkerThreads = limit - 1 < workers ? limit - 1 : workers;
			return;
		}
		if (std::getenv("OMP_THREAD_LIMIT"))
			return;
		const int startable = quorvaneThreadsThatStart(workers);
		openMpWorkerThreads = startable < workers ? startable : workers;
		if (startable >= workers)
			return;
		char limit[16];
		std::snprintf(limit, sizeof limit, "%d", startable + 1);
		setenv("OMP_THREAD_LIMIT", limit, 0);
	}

	__attribute__((constructor)) void setOpenMpDefaults()
	{
		if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT"))
			setenv("GOMP_SPINCOUNT", kSpinCount, 0);
		fitTeamToThreadLimit();
	}
}

extern "C" int quorvaneOpenMpWorkerThreads()
{
	return openMpWorkerThreads;
}
