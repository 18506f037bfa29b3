#pragma once
// What the system lets this process have: its resource limits, the processors it may run on and
// the threads the whole system runs. One reader of each for the start-up and the platform core.

#include <sys/resource.h>

extern "C"
{
	/// Whether `resource` (RLIMIT_…) is limited; its current limit then goes to `value` when given.
	bool quorvaneLimited(int resource, rlim_t* value);

	/// Whether the address space (`ulimit -v`) or writable private memory (`ulimit -d`, which
	/// thread stacks and heap arenas count against too) is limited.
	bool quorvaneMemoryLimited();

	/// The processors this process may run on (its CPU affinity), at least 1.
	int quorvaneUsableProcessors();

	/// The system's threads running or ready to run, and all its threads, from /proc/loadavg.
	/// False when it cannot be read.
	bool quorvaneSystemThreads(int* runnable, long long* total);
}
