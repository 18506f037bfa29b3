#pragma once
// What this process can use of the machine right now.

#include <cstdint>

namespace Quorvane
{
	/// Bytes of memory available to this process: the kernel's estimate of memory available
	/// without swapping, lowered by the control group's limit when one is set. 0 when unknown.
	uint64_t availableMemoryBytes();

	/// Cores this process may run on (its CPU affinity), at least 1.
	int availableCores();

	/// Threads of other processes that are running or ready to run at this moment.
	int runnableThreadsOfOthers();

	/// Cores this process can use now: the machine's online cores less those that other processes
	/// keep busy, at most the cores it may run on and at least 1. Busy threads are counted over the
	/// whole machine, since where they run is not known: a process limited to a few cores (taskset)
	/// would otherwise count the load on cores it cannot use against its own.
	int idleCores();

	/// The rule of idleCores() for given counts.
	int idleCoresOf(int available, int online, int busyOthers);
}
