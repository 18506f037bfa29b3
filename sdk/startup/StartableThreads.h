#pragma once
// How many threads this process can start now. One probe serves the OpenMP defaults, set while
// the library is loaded, and the platform core's pools later (see Quorvane::startableThreads()):
// the threads are started for real, since a limit on the user's threads, a control group's or
// the address space can each stop a thread, and only starting one tells.

#include <sys/types.h>

extern "C"
{
	/// How many of `wanted` more threads can run at once now: they are started, wait until the
	/// starting is over, and end.
	int quorvaneThreadsThatStart(int wanted);

	/// Waits until the thread of id `threadId` (gettid()), which ended and was joined, has left
	/// the process, so that it no longer counts against the user's thread limit. Other threads
	/// starting or ending meanwhile do not matter.
	void quorvaneAwaitEndedThread(pid_t threadId);

	/// Worker threads kept for OpenMP's teams when the library was loaded under a limit on the
	/// user's threads (the team's size less the calling thread); 0 without such a limit. Other
	/// threads of the process leave room for them, since the OpenMP runtime ends the process
	/// when it cannot start one.
	int quorvaneOpenMpWorkerThreads();

	/// The OpenMP settings of the user's that the runtime could not have read (OMP_NUM_THREADS or
	/// OMP_THREAD_LIMIT holding no positive count) and that were removed from the environment
	/// before it started, or that it could not read itself and ignored, as "NAME=value" lines,
	/// and its other remarks while it started as "libgomp: text" lines (see
	/// OpenMpStartMessages.h); empty when there were none.
	const char* quorvaneDroppedOpenMpSettings();
}
