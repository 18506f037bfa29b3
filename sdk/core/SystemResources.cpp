#include "sdk/core/SystemResources.h"

#include "sdk/startup/MallocArenas.h"
#include "sdk/startup/MappingProbe.h"
#include "sdk/startup/OpenMpStackSize.h"
#include "sdk/startup/StartableThreads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace Quorvane
{
	namespace
	{
		/// The number in a one-value control-group file; 0 for "max", a missing file or no number.
		uint64_t readCgroupValue(const char* path)
		{
			std::ifstream file(path);
			std::string text;
			if (!(file >> text) || text == "max")
				return 0;
			try
			{
				return std::stoull(text);
			}
			catch (...)
			{
				return 0;
			}
		}
	}

	uint64_t availableMemoryBytes()
	{
		uint64_t available = 0;
		std::ifstream meminfo("/proc/meminfo");
		std::string line;
		while (std::getline(meminfo, line))
		{
			std::istringstream fields(line);
			std::string key;
			uint64_t kilobytes = 0;
			if (fields >> key >> kilobytes && key == "MemAvailable:")
			{
				available = kilobytes * 1024;
				break;
			}
		}
		const uint64_t limit = readCgroupValue("/sys/fs/cgroup/memory.max");
		const uint64_t used = readCgroupValue("/sys/fs/cgroup/memory.current");
		if (limit > 0)
		{
			const uint64_t left = limit > used ? limit - used : 0;
			available = available > 0 ? std::min(available, left) : left;
		}
		return available;
	}

	int availableCores()
	{
		cpu_set_t set;
		CPU_ZERO(&set);
		if (sched_getaffinity(0, sizeof(set), &set) == 0)
			return std::max(1, CPU_COUNT(&set));
		return std::max(1, int(std::thread::hardware_concurrency()));
	}

	int runnableThreadsOfOthers()
	{
		// "/proc/loadavg" holds the running and ready threads of the whole system as "R/T" in its
		// fourth field; this process's own are those whose state is R.
		std::ifstream loadavg("/proc/loadavg");
		std::string one, five, fifteen, counts;
		if (!(loadavg >> one >> five >> fifteen >> counts))
			return 0;
		int total = 0;
		try
		{
			total = std::stoi(counts.substr(0, counts.find('/')));
		}
		catch (...)
		{
			return 0;
		}
		int own = 0;
		std::error_code error;
		for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
		{
			std::ifstream stat(task.path() / "stat");
			std::string line;
			if (!std::getline(stat, line))
				continue;
			// The state follows the command name, which is in parentheses and may hold spaces.
			const size_t close = line.rfind(')');
			if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R')
				++own;
		}
		return std::max(0, total - own);
	}

	int idleCoresOf(int available, int online, int busyOthers)
	{
		return std::clamp(online - busyOthers, 1, std::max(1, available));
	}

	int idleCores()
	{
		const long online = sysconf(_SC_NPROCESSORS_ONLN);
		const int available = availableCores();
		return idleCoresOf(available, online > 0 ? int(online) : available, runnableThreadsOfOthers());
	}

	long long systemThreads()
	{
		// The fourth field of "/proc/loadavg" is "running/total" over the whole system.
		std::ifstream loadavg("/proc/loadavg");
		std::string one, five, fifteen, counts;
		if (!(loadavg >> one >> five >> fifteen >> counts))
			return 0;
		const size_t slash = counts.find('/');
		if (slash == std::string::npos)
			return 0;
		try
		{
			return std::max(0LL, std::stoll(counts.substr(slash + 1)));
		}
		catch (...)
		{
			return 0;
		}
	}

	bool threadsCertainlyStartUnderUserLimit(long long limit, long long systemThreads, int threads)
	{
		return systemThreads > 0 && threads >= 0 && systemThreads + threads < limit;
	}

	int startableThreads(int wanted)
	{
		if (wanted <= 0)
			return 0;
		rlimit threads{}, addressSpace{}, data{};
		const bool threadsLimited = getrlimit(RLIMIT_NPROC, &threads) == 0 && threads.rlim_cur != RLIM_INFINITY;
		// A limit on writable private memory counts a thread's stack as one on the address space does.
		const bool memoryLimited = (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) ||
								   (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY);
		if (!threadsLimited && !memoryLimited)
			return wanted;
		const int kept = quorvaneOpenMpWorkerThreads();
		// The common case, a user's default limit far above the system's threads, needs no count;
		// a control group's limit on tasks near its count still does.
		const uint64_t groupTasks = readCgroupValue("/sys/fs/cgroup/pids.max");
		const bool groupRoom =
			groupTasks == 0 || readCgroupValue("/sys/fs/cgroup/pids.current") + uint64_t(wanted + kept) < groupTasks;
		if (!memoryLimited && groupRoom && threads.rlim_cur <= rlim_t(std::numeric_limits<long long>::max()) &&
			threadsCertainlyStartUnderUserLimit((long long)threads.rlim_cur, systemThreads(), wanted + kept))
			return wanted;
		return std::clamp(quorvaneThreadsThatStart(wanted + kept) - kept, 0, wanted);
	}

	int openMpWorkerThreads()
	{
		return quorvaneOpenMpWorkerThreads();
	}

	std::int64_t openMpThreadStackBytes()
	{
		if (const uint64_t users = quorvaneOpenMpStackBytes(); users > 0)
			return std::int64_t(std::min<uint64_t>(users, uint64_t(std::numeric_limits<std::int64_t>::max())));
		std::int64_t stack = std::int64_t(8) << 20;
		pthread_attr_t attributes;
		if (pthread_getattr_default_np(&attributes) == 0)
		{
			size_t size = 0;
			if (pthread_attr_getstacksize(&attributes, &size) == 0 && size > 0)
				stack = std::int64_t(size);
			pthread_attr_destroy(&attributes);
		}
		return stack;
	}

	int mallocArenaCap()
	{
		return quorvaneMallocArenaCap();
	}

	bool addressSpaceHasRoom(uint64_t bytes)
	{
		rlimit addressSpace{};
		if (getrlimit(RLIMIT_AS, &addressSpace) != 0 || addressSpace.rlim_cur == RLIM_INFINITY || bytes == 0)
			return true;
		return quorvaneMappingCanBeMade(bytes, PROT_NONE, MAP_NORESERVE);
	}

	bool writableMemoryHasRoom(uint64_t bytes)
	{
		rlimit data{};
		if (getrlimit(RLIMIT_DATA, &data) != 0 || data.rlim_cur == RLIM_INFINITY || bytes == 0)
			return true;
		return quorvaneMappingCanBeMade(bytes, PROT_READ | PROT_WRITE, MAP_NORESERVE);
	}

	std::vector<std::string> droppedOpenMpSettings()
	{
		std::vector<std::string> settings;
		std::istringstream lines(quorvaneDroppedOpenMpSettings());
		for (std::string line; std::getline(lines, line);)
			settings.push_back(line);
		return settings;
	}
}
