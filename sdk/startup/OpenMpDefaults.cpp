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
// that can be started now.

#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace
{
	/// About 0.1 ms of spinning: enough to bridge the gap between consecutive parallel passes of
	/// one computation, short enough that idle threads leave the cores to others.
	constexpr const char* kSpinCount = "10000";

	/// Threads started to count how many can run at once wait here until the counting is over.
	struct StartGate
	{
		pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
		pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
		bool open = false;
	};

	void* waitAtGate(void* argument)
	{
		auto* gate = static_cast<StartGate*>(argument);
		pthread_mutex_lock(&gate->mutex);
		while (!gate->open)
			pthread_cond_wait(&gate->opened, &gate->mutex);
		pthread_mutex_unlock(&gate->mutex);
		return nullptr;
	}

	/// How many of `wanted` more threads can run at once now: they are started, wait until the
	/// starting is over, and end.
	int startableThreads(int wanted)
	{
		if (wanted <= 0)
			return 0;
		auto* threads = static_cast<pthread_t*>(std::calloc(size_t(wanted), sizeof(pthread_t)));
		if (!threads)
			return 0;
		StartGate gate;
		int started = 0;
		while (started < wanted && pthread_create(&threads[started], nullptr, waitAtGate, &gate) == 0)
			++started;
		pthread_mutex_lock(&gate.mutex);
		gate.open = true;
		pthread_cond_broadcast(&gate.opened);
		pthread_mutex_unlock(&gate.mutex);
		for (int i = 0; i < started; ++i)
			pthread_join(threads[i], nullptr);
		std::free(threads);
		return started;
	}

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

	/// Caps every OpenMP team at the threads that can be started, when fewer than the largest
	/// team the process may open (one per processor it may use, or the user's thread count) can.
	void fitTeamToThreadLimit()
	{
		rlimit processes{};
		if (std::getenv("OMP_THREAD_LIMIT") || getrlimit(RLIMIT_NPROC, &processes) != 0 ||
			processes.rlim_cur == RLIM_INFINITY)
			return;
		cpu_set_t usable;
		if (sched_getaffinity(0, sizeof usable, &usable) != 0)
			return;
		const int requested = requestedThreads();
		const int workers = (requested > CPU_COUNT(&usable) ? requested : CPU_COUNT(&usable)) - 1;
		const int startable = startableThreads(workers);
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
