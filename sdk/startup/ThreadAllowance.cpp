// The process's thread allowance, decided while this library starts: it depends on nothing but
// the C library and is loaded after the OpenMP runtime, so it starts before the runtime reads its
// settings from the environment.
//
// The runtime lets idle worker threads spin for milliseconds after every parallel pass by
// default: on a busy machine those threads take the cores that other processes need. The spin is
// shortened unless the user chose a wait policy or spin count.
//
// Without a limit every runtime keeps its own choice. Three of them end the process or wait for
// ever when one of their threads cannot start (the OpenMP runtime, OpenCV's thread library and
// the graphics driver), so under a limit they are sized here, once:
// - under a limit on the address space or on writable private memory (`ulimit -v`, `ulimit -d`)
//   they start no thread of their own: each thread's stack and heap take the room the run's data
//   needs, and where a late one finds none the run ends in the middle of its work;
// - under a limit on the user's threads (`ulimit -u`) the graphics driver starts no worker of its
//   own: the limit counts every process of the user, so threads counted free here may be taken
//   by another process before the driver starts its workers, and the driver would wait for ever
//   for one that did not start. For the others the threads that can start now are counted and
//   shared out (see quorvaneShareThreads()); OpenMP teams opened by other threads than the first
//   run on their own thread. The user's counts are ceilings, lowered, never raised.
// The process's own pools start what they may and carry on with fewer threads where one cannot
// start.
//
// A thread count or limit of the user's that is no positive count ("abc", 0, -1) is dropped before
// the runtime reads it: the teams are sized by them. The host names it in a warning.

#include "sdk/startup/ThreadAllowance.h"

#include "sdk/startup/ProcessLimits.h"
#include "sdk/startup/StartableThreads.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
	/// About 0.1 ms of spinning: enough to bridge the gap between consecutive parallel passes of
	/// one computation, short enough that idle threads leave the cores to others.
	constexpr const char* kSpinCount = "10000";

	/// The largest count taken from a setting: beyond it no team could start anyway.
	constexpr long kLargestCount = 4096;

	/// Reads a positive count (blanks around it, a sign, decimal digits) from `text` up to `end`
	/// (its end, or the next comma of a list); false for anything else.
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

	/// "NAME=value" lines of the settings dropped at start, for the host.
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

	/// The number in a one-value control-group file; 0 for "max", a missing file or no number.
	unsigned long long controlGroupValue(const char* path)
	{
		FILE* file = std::fopen(path, "r");
		unsigned long long value = 0;
		if (file)
		{
			if (std::fscanf(file, "%llu", &value) != 1)
				value = 0;
			std::fclose(file);
		}
		return value;
	}

	/// Whether `threads` more can start under the user's limit `limit` without counting them.
	bool certainlyStart(rlim_t limit, int threads)
	{
		const unsigned long long groupTasks = controlGroupValue("/sys/fs/cgroup/pids.max");
		if (groupTasks > 0 && controlGroupValue("/sys/fs/cgroup/pids.current") + (unsigned long long)threads >= groupTasks)
			return false;
		int runnable = 0;
		long long systemThreads = 0;
		return limit <= rlim_t(LLONG_MAX) && quorvaneSystemThreads(&runnable, &systemThreads) &&
			   quorvaneThreadsCertainlyStart((long long)limit, systemThreads, threads);
	}

	int firstThreadTeam = 0;
	bool teamSetByUser = false;
	int openCvWorkers = -1;
	/// Threads left to the process's own pools; counted only under a limit on the user's threads.
	std::atomic<int> poolThreadsLeft{0};
	bool poolThreadsCounted = false;

	void setCount(const char* name, int count)
	{
		char text[16];
		std::snprintf(text, sizeof text, "%d", count);
		setenv(name, text, 1);
	}

	__attribute__((constructor)) void decideThreadAllowance()
	{
		if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT"))
			setenv("GOMP_SPINCOUNT", kSpinCount, 0);
		const int requested = readOrDrop("OMP_NUM_THREADS", largestCountOfList);
		teamSetByUser = requested > 0;
		const int userLimit = readOrDrop("OMP_THREAD_LIMIT", countOf);
		const int processors = quorvaneUsableProcessors();
		int team = requested > 0 ? requested : processors;
		if (userLimit > 0 && userLimit < team)
			team = userLimit;
		rlim_t limit = 0;
		const bool memoryLimited = quorvaneMemoryLimited();
		const bool userThreadsLimited = quorvaneLimited(RLIMIT_NPROC, &limit);
		// Under either limit the graphics driver draws on the calling thread (see above).
		if (memoryLimited || userThreadsLimited)
			setenv("LP_NUM_THREADS", "0", 1);
		QuorvaneThreadShares shares{};
		if (memoryLimited)
			shares.threads = INT_MAX;
		else
		{
			// The process's own pools may want a thread per processor beside the others.
			const int wanted = (team - 1) + (processors - 1) + processors;
			if (!userThreadsLimited || certainlyStart(limit, wanted))
				return;
			shares = quorvaneShareThreads(quorvaneThreadsThatStart(wanted), team - 1, processors - 1);
			poolThreadsLeft = shares.threads;
			poolThreadsCounted = true;
			// Teams opened by other threads run on their own thread: only the first one's
			// workers are counted.
			setenv("OMP_NUM_THREADS", "1", 1);
		}
		firstThreadTeam = 1 + shares.openMp;
		setCount("OMP_THREAD_LIMIT", firstThreadTeam);
		openCvWorkers = shares.openCv;
	}
}

extern "C" QuorvaneThreadShares quorvaneShareThreads(int startable, int openMp, int openCv)
{
	auto take = [&startable](int wanted)
	{
		const int taken = wanted < startable ? (wanted > 0 ? wanted : 0) : (startable > 0 ? startable : 0);
		startable -= taken;
		return taken;
	};
	QuorvaneThreadShares shares{};
	shares.openMp = take(openMp);
	shares.openCv = take(openCv);
	shares.threads = startable > 0 ? startable : 0;
	return shares;
}

extern "C" bool quorvaneThreadsCertainlyStart(long long limit, long long systemThreads, int threads)
{
	return systemThreads > 0 && threads >= 0 && systemThreads + threads < limit;
}

extern "C" int quorvaneFirstThreadTeam()
{
	return firstThreadTeam;
}

extern "C" bool quorvaneTeamSetByUser()
{
	return teamSetByUser;
}

extern "C" int quorvaneOpenCvWorkers()
{
	return openCvWorkers;
}

extern "C" bool quorvaneTakeThread()
{
	if (!poolThreadsCounted)
		return true;
	int left = poolThreadsLeft.load();
	while (left > 0 && !poolThreadsLeft.compare_exchange_weak(left, left - 1))
	{
	}
	return left > 0;
}

extern "C" void quorvaneGiveBackThread()
{
	if (poolThreadsCounted)
		++poolThreadsLeft;
}

extern "C" void quorvaneNoteDroppedOpenMpSetting(const char* name, const char* value)
{
	const size_t before = droppedSettings ? std::strlen(droppedSettings) : 0;
	const size_t size = before + std::strlen(name) + std::strlen(value) + 3;
	if (char* grown = static_cast<char*>(std::realloc(droppedSettings, size)))
	{
		std::snprintf(grown + before, size - before, "%s%s=%s", before ? "\n" : "", name, value);
		droppedSettings = grown;
	}
}

extern "C" const char* quorvaneDroppedOpenMpSettings()
{
	return droppedSettings ? droppedSettings : "";
}
