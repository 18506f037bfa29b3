/*
 * Measures the memory, cores and mapping room left to the process from /proc, the control-group
 * files, sysconf and the startup helpers. Nothing is cached, so each call gives a momentary figure
 * that may be outdated once it returns. idleCores gathers the counts and leaves the arithmetic to
 * idleCoresOf, which needs no system access.
 */
#include "sdk/core/SystemResources.h"

#include "sdk/startup/MappingProbe.h"
#include "sdk/startup/ProcessLimits.h"
#include "sdk/startup/ThreadAllowance.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
				// The field counts units of 1024 bytes: 2048 becomes 2097152.
				available = kilobytes * 1024;
				break;
			}
		}
		const uint64_t limit = readCgroupValue("/sys/fs/cgroup/memory.max");
		const uint64_t used = readCgroupValue("/sys/fs/cgroup/memory.current");
		if (limit > 0)
		{
			// Usage can be above the limit, and the unsigned difference would then wrap to a huge
			// value.
			const uint64_t left = limit > used ? limit - used : 0;
			// An unknown estimate of 0 must not win the minimum, so the group's remainder then
			// stands alone.
			available = available > 0 ? std::min(available, left) : left;
		}
		return available;
	}

	int availableCores()
	{
		return quorvaneUsableProcessors();
	}

	int runnableThreadsOfOthers()
	{
		// The system's running and ready threads, less this process's own, whose state is R.
		int total = 0;
		long long all = 0;
		if (!quorvaneSystemThreads(&total, &all))
			return 0;
		int own = 0;
		// With the error code, a directory that cannot be opened gives an empty loop instead of an
		// exception.
		std::error_code error;
		for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
		{
			std::ifstream stat(task.path() / "stat");
			std::string line;
			// A thread may end between being listed and being read; it is then not counted.
			if (!std::getline(stat, line))
				continue;
			// The state follows the command name, which is in parentheses and may hold spaces.
			const size_t close = line.rfind(')');
			// A name may hold a parenthesis itself, hence the search from the end: in "12 (a) b)
			// R" close is 8 and the state is at 10.
			if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R')
				++own;
		}
		// The two counts are taken at different moments, so own can exceed total.
		return std::max(0, total - own);
	}

	int idleCoresOf(int available, int online, int busyOthers)
	{
		// With 8 cores online and 4 available, 3 busy threads give 5, cut to 4; 6 give 2; 10 give
		// 1. The inner max keeps the upper bound from falling below the lower one, which
		// std::clamp requires.
		return std::clamp(online - busyOthers, 1, std::max(1, available));
	}

	int idleCores()
	{
		const long online = sysconf(_SC_NPROCESSORS_ONLN);
		const int available = availableCores();
		return idleCoresOf(available, online > 0 ? int(online) : available, runnableThreadsOfOthers());
	}

	bool addressSpaceHasRoom(uint64_t bytes)
	{
		if (bytes == 0 || !quorvaneLimited(RLIMIT_AS, nullptr))
			return true;
		return quorvaneMappingCanBeMade(bytes, PROT_NONE, MAP_NORESERVE);
	}

	bool writableMemoryHasRoom(uint64_t bytes)
	{
		if (bytes == 0 || !quorvaneLimited(RLIMIT_DATA, nullptr))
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
