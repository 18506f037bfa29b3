#include "sdk/startup/StartableThreads.h"

#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace
{
	/// Threads started to count how many can run at once wait here until the counting is over.
	struct StartGate
	{
		pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
		pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
		bool open = false;
	};

	/// One counted thread: the gate it waits at, and its id, for the wait until it has left.
	struct CountedThread
	{
		pthread_t thread;
		StartGate* gate;
		pid_t id;
	};

	void* waitAtStartGate(void* argument)
	{
		auto* counted = static_cast<CountedThread*>(argument);
		counted->id = gettid();
		StartGate* gate = counted->gate;
		pthread_mutex_lock(&gate->mutex);
		while (!gate->open)
			pthread_cond_wait(&gate->opened, &gate->mutex);
		pthread_mutex_unlock(&gate->mutex);
		return nullptr;
	}

	/// Whether the thread of id `threadId` is still listed in /proc/self/task; false without /proc.
	bool threadListed(pid_t threadId)
	{
		char path[48];
		snprintf(path, sizeof path, "/proc/self/task/%d", int(threadId));
		return access(path, F_OK) == 0;
	}
}

extern "C" void quorvaneAwaitEndedThread(pid_t threadId)
{
	// A joined thread still counts against the user's thread limit (and a control group's) for a
	// moment: the kernel wakes the joining thread before it releases the ended one, and releases
	// it, limit counts included, before the thread leaves /proc/self/task. A thread started in
	// that moment fails although the count said it would start (the driver then waits for it for
	// ever; the OpenMP runtime ends the process). Waits, at most about a second, until the ended
	// thread is gone; without /proc it cannot tell and returns.
	const timespec pause{0, 50000};
	for (int tries = 0; threadId > 0 && threadListed(threadId) && tries < 20000; ++tries)
		nanosleep(&pause, nullptr);
}

extern "C" int quorvaneThreadsThatStart(int wanted)
{
	if (wanted <= 0)
		return 0;
	auto* threads = static_cast<CountedThread*>(std::calloc(size_t(wanted), sizeof(CountedThread)));
	if (!threads)
		return 0;
	StartGate gate;
	int started = 0;
	while (started < wanted)
	{
		threads[started].gate = &gate;
		if (pthread_create(&threads[started].thread, nullptr, waitAtStartGate, &threads[started]) != 0)
			break;
		++started;
	}
	pthread_mutex_lock(&gate.mutex);
	gate.open = true;
	pthread_cond_broadcast(&gate.opened);
	pthread_mutex_unlock(&gate.mutex);
	for (int i = 0; i < started; ++i)
		pthread_join(threads[i].thread, nullptr);
	// The threads ended together: once the first has left, the waits for the others end at once.
	for (int i = 0; i < started; ++i)
		quorvaneAwaitEndedThread(threads[i].id);
	std::free(threads);
	return started;
}
