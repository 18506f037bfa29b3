// Process-wide OpenMP defaults for a machine shared with other processes. The OpenMP runtime reads
// its settings from the environment once, while it is initialised, and by default lets idle
// worker threads spin for milliseconds after every parallel pass: on a busy machine those threads
// take the cores that other processes (and this process's own late threads) need, and a
// computation of many short passes slows down many times over. This library's initialiser runs
// before the runtime's (the library depends on nothing but the C library and is loaded after the
// runtime) and shortens the spin unless the user chose a wait policy or spin count.
//
// Under a limit on the user's processes (`ulimit -u`, a container's limit) the runtime ends the
// program when it cannot start a worker thread. Every team (also one the user's thread count or a
// library's fixed count asks for) is kept to the threads that can be started now, a user's thread
// limit (OMP_THREAD_LIMIT) being a ceiling that is lowered, never raised; those threads stay kept
// for the teams: the process's other threads (pools, libraries' workers) take only the room beyond
// them.
//
// A thread count or limit of the user's that the runtime cannot read ("abc", 0, -1) would make it
// print a line of its own on every start and then ignore it: it is dropped here instead, and the
// host names it in a warning of its own (see quorvaneDroppedOpenMpSettings()). The runtime reads
// its other settings itself: what it says of them while it starts is taken as well (see
// OpenMpStartMessages.cpp).

#include "sdk/startup/OpenMpStartMessages.h"
#include "sdk/startup/StartableThreads.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#include <sys/resource.h>

namespace
{
	/// About 0.1 ms of spinning: enough to bridge the gap between consecutive parallel passes of
	/// one computation, short enough that idle threads leave the cores to others.
	constexpr const char* kSpinCount = "10000";

	/// The largest count taken from a setting: beyond it no team could start anyway.
	constexpr long kLargestCount = 4096;

	/// Reads a positive count as the OpenMP runtime does (blanks around it, a sign, decimal digits,
	/// nothing else) from `text` up to `end` (its end, or the next comma of a list). False for
	/// anything else: the runtime would print a line of its own and ignore the whole setting.
	bool readCount(const char* text, char** end, int* count)
	{
		while (isspace((unsigned char)*text))
			++text;
		if (*text == '\0')
			return false;
		errno = 0;
		const unsigned long value = std::strtoul(text, end, 10);
		if (errno != 0 || *end == text || (long)value <= 0)
			return false;
		while (isspace((unsigned char)**end))
			++*end;
		*count = value > (unsigned long)kLargestCount ? int(kLargestCount) : int(value);
		return true;
	}

	/// The largest team size in `text`, a comma-separated list of counts (one per nesting level)
	/// as OMP_NUM_THREADS holds; 0 when it is no such list.
	int largestCountOfList(const char* text)
	{
		int largest = 0;
		while (true)
		{
			char* end = nullptr;
			int count = 0;
			if (!readCount(text, &end, &count))
				return 0;
			largest = count > largest ? count : largest;
			if (*end == '\0')
				return largest;
			if (*end != ',')
				return 0;
			text = end + 1;
		}
	}

	/// A single count, as OMP_THREAD_LIMIT holds; 0 when it is none.
	int countOf(const char* text)
	{
		char* end = nullptr;
		int count = 0;
		return readCount(text, &end, &count) && *end == '\0' ? count : 0;
	}

	/// Settings of the user's that the runtime could not read, dropped before it starts so that it
	/// prints nothing of its own, and the runtime's remarks while it started: "NAME=value" and
	/// "libgomp: text" entries separated by line breaks, for the host.
	char* droppedSettings = nullptr;

	/// Drops the variable `name` when `read` finds no count in its value; its count otherwise (0
	/// when unset or dropped).
	int readOrDrop(const char* name, int (*read)(const char*))
	{
		const char* text = std::getenv(name);
		if (!text)
			return 0;
		if (const int count = read(text))
			return count;
		quorvaneNoteDroppedOpenMpSetting(name, text);
		unsetenv(name);
		return 0;
	}

	/// Worker threads kept for the OpenMP teams (see quorvaneOpenMpWorkerThreads()).
	int openMpWorkerThreads = 0;

	/// Under a limit on the user's threads, caps every OpenMP team at the threads that can be
	/// started, when fewer than the largest team the process may open (one per processor it may
	/// use, or the user's thread count, at most the user's thread limit) can, and keeps that
	/// team's workers. The user's thread limit is a ceiling: the cap lowers it, never raises it.
	void fitTeamToThreadLimit(int requested, int userLimit)
	{
		rlimit processes{};
		if (getrlimit(RLIMIT_NPROC, &processes) != 0 || processes.rlim_cur == RLIM_INFINITY)
			return;
		cpu_set_t usable;
		if (sched_getaffinity(0, sizeof usable, &usable) != 0)
			return;
		int workers = (requested > CPU_COUNT(&usable) ? requested : CPU_COUNT(&usable)) - 1;
		if (userLimit > 0 && userLimit - 1 < workers)
			workers = userLimit - 1;
		const int startable = quorvaneThreadsThatStart(workers);
		openMpWorkerThreads = startable < workers ? startable : workers;
		if (startable >= workers)
			return;
		char limit[16];
		std::snprintf(limit, sizeof limit, "%d", startable + 1);
		setenv("OMP_THREAD_LIMIT", limit, 1);
	}

	__attribute__((constructor)) void setOpenMpDefaults()
	{
		if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT"))
			setenv("GOMP_SPINCOUNT", kSpinCount, 0);
		const int requested = readOrDrop("OMP_NUM_THREADS", largestCountOfList);
		const int userLimit = readOrDrop("OMP_THREAD_LIMIT", countOf);
		fitTeamToThreadLimit(requested, userLimit);
	}
}

extern "C" int quorvaneOpenMpWorkerThreads()
{
	return openMpWorkerThreads;
}

extern "C" void quorvaneNoteDroppedOpenMpSetting(const char* name, const char* value)
{
	const size_t before = droppedSettings ? std::strlen(droppedSettings) : 0;
	const size_t size = before + std::strlen(name) + std::strlen(value) + 3;
	if (char* grown = static_cast<char*>(std::realloc(droppedSettings, size)))
	{
		std::snprintf(grown + before, size - before, "%s%s%s%s", before ? "\n" : "", name, *name ? "=" : "", value);
		droppedSettings = grown;
	}
}

extern "C" const char* quorvaneDroppedOpenMpSettings()
{
	return droppedSettings ? droppedSettings : "";
}
