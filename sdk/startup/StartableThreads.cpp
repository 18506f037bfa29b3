#include "sdk/startup/StartableThreads.h"

#include <cstdlib>

#include <dirent.h>
#include <pthread.h>
#include <time.h>

namespace
{
	/// Threads started to count how many can run at once wait here until the counting is over.
	struct StartGate
	{
		pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
		pthread_cond_t opened = PTHREAD_COND_INITIALIZER;
		bool open = false;
	};

	void* waitAtStartGate(void* argument)
	{
		auto* gate = static_cast<StartGate*>(argument);
		pthread_mutex_lock(&gate->mutex);
		while (!gate->open)
			pthread_cond_wait(&gate->opened, &gate->mutex);
		pthread_mutex_unlock(&gate->mutex);
		return nullptr;
	}
}

extern "C" int quorvaneThreadsOfThisProcess()
{
	DIR* tasks = opendir("/proc/self/task");
	if (!tasks)
		return -1;
	int count = 0;
	while (const dirent* entry = readdir(tasks))
		if (entry->d_name[0] != '.')
			++count;
	closedir(tasks);
	return count;
}

extern "C" void quorvaneAwaitEndedThreads(int threadsBefore)
{
	// A joined thread still counts against the user's thread limit (and a control group's) for a
	// moment: the kernel wakes the joining thread before it releases the ended one, and releases
	// it, limit counts included, before the thread leaves /proc/self/task. A thread started in
	// that moment fails although the count said it would start (the driver then waits for it for
	// ever; the OpenMP runtime ends the process). Waits, at most about a second, until the ended
	// threads are gone; without /proc it cannot tell and returns.
	const timespec pause{0, 50000};
	for (int tries = 0; tries < 20000; ++tries)
	{
		const int now = quorvaneThreadsOfThisProcess();
		if (now < 0 || now <= threadsBefore)
			return;
		nanosleep(&pause, nullptr);
	}
}

extern "C" int quorvaneThreadsThatStart(int wanted)
{
	if (wanted <= 0)
		return 0;
	auto* threads = static_cast<pthread_t*>(std::calloc(size_t(wanted), sizeof(pthread_t)));
	if (!threads)
		return 0;
	const int threadsBefore = quorvaneThreadsOfThisProcess();
	StartGate gate;
	int started = 0;
	while (started < wanted && pthread_create(&threads[started], nullptr, waitAtStartGate, &gate) == 0)
		++started;
	pthread_mutex_lock(&gate.mutex);
	gate.open = true;
	pthread_cond_broadcast(&gate.opened);
	pthread_mutex_unlock(&gate.mutex);
	for (int i = 0; i < started; ++i)
		pthread_join(threads[i], nullptr);
	std::free(threads);
	if (started > 0 && threadsBefore > 0)
		quorvaneAwaitEndedThreads(threadsBefore);
	return started;
}
