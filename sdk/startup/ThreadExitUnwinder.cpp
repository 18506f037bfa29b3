// The unwinder a thread's exit needs, made ready while the process starts. The C library loads it
// (libgcc_s) by a dlopen of its own the first time any thread ends through pthread_exit or is
// cancelled, and where that dlopen finds no memory it ends the whole process with a line of its
// own ("libgcc_s.so.1 must be installed for pthread_exit to work"). Under a limit on the address
// space or on writable memory (`ulimit -v`, `ulimit -d`) a library's thread may end after its
// work failed for want of memory, when no room is left for that load. Under such a limit one
// short thread ends through pthread_exit here, before any data is loaded, so that the C library
// holds the unwinder from then on.

#include "sdk/startup/ProcessLimits.h"
#include "sdk/startup/StartableThreads.h"

#include <stddef.h>

#include <pthread.h>
#include <unistd.h>

namespace
{
	/// The warm-up thread's stack: room for the unwinder's loading and the thread's end.
	constexpr size_t kStackBytes = size_t(256) << 10;

	void* endThroughPthreadExit(void* threadId)
	{
		*static_cast<pid_t*>(threadId) = gettid();
		pthread_exit(nullptr);
	}

	__attribute__((constructor)) void loadThreadExitUnwinder()
	{
		if (!quorvaneMemoryLimited())
			return;
		// A small stack: the C library keeps an ended thread's stack for the next thread, and one
		// of the default size would hold megabytes of the limited room until then.
		pthread_attr_t attributes;
		if (pthread_attr_init(&attributes) != 0)
			return;
		pthread_attr_setstacksize(&attributes, kStackBytes);
		pthread_t thread;
		pid_t threadId = 0;
		if (pthread_create(&thread, &attributes, endThroughPthreadExit, &threadId) == 0)
		{
			pthread_join(thread, nullptr);
			quorvaneAwaitEndedThread(threadId);
		}
		pthread_attr_destroy(&attributes);
	}
}
