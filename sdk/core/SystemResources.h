#pragma once
// What this process can use of the machine right now.

#include <cstdint>
#include <string>
#include <vector>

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

	/// Whether `bytes` more of address space can be had now: always without an address-space limit
	/// (`ulimit -v`); under one, a mapping of that size is made (without memory behind it) and
	/// released again.
	bool addressSpaceHasRoom(uint64_t bytes);

	/// Whether `bytes` more of writable private memory can be had now: always without a limit on
	/// it (`ulimit -d`); under one, a writable mapping of that size is made (without memory
	/// promised behind it) and released again. Such a limit counts heaps, thread stacks and
	/// buffers as an address-space limit does; a mapping that cannot be written does not count.
	bool writableMemoryHasRoom(uint64_t bytes);

	/// The user's OpenMP settings removed before the runtime started ("OMP_NUM_THREADS=abc"): a
	/// thread count or limit that is no positive count, or a thread stack the system cannot give.
	std::vector<std::string> droppedOpenMpSettings();
}
