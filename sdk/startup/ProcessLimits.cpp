/*
 * Asks the system afresh on each call and keeps no state, so the calls need no order.
 */
#include "sdk/startup/ProcessLimits.h"

#include <cstdio>

#include <sched.h>
#include <unistd.h>

extern "C" bool quorvaneLimited(int resource, rlim_t* value)
{
	rlimit limit{};
	// Only the soft limit counts; one that cannot be read is taken as none, and `value` stays
	// untouched.
	if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
		return false;
	if (value)
		*value = limit.rlim_cur;
	return true;
}

extern "C" bool quorvaneMemoryLimited()
{
	return quorvaneLimited(RLIMIT_AS, nullptr) || quorvaneLimited(RLIMIT_DATA, nullptr);
}

extern "C" int quorvaneUsableProcessors()
{
	cpu_set_t usable;
	CPU_ZERO(&usable);
	// This fails where the kernel's processor mask outgrows `cpu_set_t`; the online count, which
	// ignores affinity, then stands in.
	if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0)
		return CPU_COUNT(&usable);
	const long online = sysconf(_SC_NPROCESSORS_ONLN);
	return online > 0 ? int(online) : 1;
}

extern "C" bool quorvaneSystemThreads(int* runnable, long long* total)
{
	// The fourth field is "running/total" over the whole system.
	FILE* file = std::fopen("/proc/loadavg", "r");
	if (!file)
		return false;
	int running = 0;
	long long all = 0;
	// Skipped fields are not counted: "0.20 0.18 0.12 1/80" gives 2, with `running` 1 and `all`
	// 80.
	const bool read = std::fscanf(file, "%*s %*s %*s %d/%lld", &running, &all) == 2;
	std::fclose(file);
	if (!read)
		return false;
	*runnable = running;
	*total = all;
	return true;
}
