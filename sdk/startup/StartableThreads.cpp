#include "sdk/startup/StartableThreads.h"

#include <cstdlib>

#include <pthread.h>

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

extern "C" int quorvaneThreadsThatStart(int wanted)
{
	if (wanted <= 0)
		return 0;
	auto* threads = static_cast<pthread_t*>(std::calloc(size_t(wanted), sizeof(pthread_t)));
	if (!threads)
		return 0;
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
	return started;
}
