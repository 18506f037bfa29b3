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

	/// Cores this process can use now: its available cores less those that other processes keep
	/// busy, at least 1.
	int idleCores();
}
