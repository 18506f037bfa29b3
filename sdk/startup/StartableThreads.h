#pragma once
// How many threads this process can start now, learnt by starting them: a limit on the user's
// threads, a control group's or the address space can each stop a thread, and only starting one
// tells.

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
}
