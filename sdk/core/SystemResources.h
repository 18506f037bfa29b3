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

	/// Threads of the whole system now (all users, all states); 0 when unknown.
	long long systemThreads();

	/// Whether `threads` more threads certainly start under a limit of `limit` threads of the
	/// user while the system runs `systemThreads`: the user's threads are a part of the system's,
	/// so staying below the limit with all of them leaves no doubt. False when a count is unknown.
	bool threadsCertainlyStartUnderUserLimit(long long limit, long long systemThreads, int threads);

	/// How many of `wanted` more threads this process can start now (0 to `wanted`), beside the
	/// worker threads kept for its OpenMP teams under a limit on the user's threads (the runtime
	/// ends the process when it cannot start one). Without a limit on the user's threads, the
	/// address space or writable private memory, or with only the first and the system's threads
	/// well below it (see threadsCertainlyStartUnderUserLimit()), `wanted`; otherwise counted by
	/// starting the threads. Every pool of the process sizes itself with this, so it never waits for a thread
	/// that did not start.
	int startableThreads(int wanted);

	/// The worker threads kept for the OpenMP teams of the process's first thread under a limit
	/// on the user's threads; 0 without one. A team opened on another thread (a pool's worker)
	/// has no threads kept for it: under such a limit it runs on its own thread.
	int openMpWorkerThreads();

	/// The stack each thread of an OpenMP team gets: the user's size (OMP_STACKSIZE, or
	/// GOMP_STACKSIZE) where the runtime takes it, otherwise the C library's default for a new
	/// thread.
	std::int64_t openMpThreadStackBytes();

	/// The memory arenas the C library may create, capped while the process started because its
	/// address space is limited (each arena reserves 64 MiB of it); 0 when not capped so.
	int mallocArenaCap();

	/// Whether `bytes` more of address space can be had now: always without an address-space limit
	/// (`ulimit -v`); under one, a mapping of that size is made (without memory behind it) and
	/// released again.
	bool addressSpaceHasRoom(uint64_t bytes);

	/// Whether `bytes` more of writable private memory can be had now: always without a limit on
	/// it (`ulimit -d`); under one, a writable mapping of that size is made (without memory
	/// promised behind it) and released again. Such a limit counts heaps, thread stacks and
	/// buffers as an address-space limit does; a mapping that cannot be written does not count.
	bool writableMemoryHasRoom(uint64_t bytes);

	/// The user's OpenMP settings that the runtime could not read ("OMP_NUM_THREADS=abc"), removed
	/// before it started so that it prints no line of its own and uses its default instead.
	std::vector<std::string> droppedOpenMpSettings();
}
