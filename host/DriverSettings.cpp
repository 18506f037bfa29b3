#include "host/DriverSettings.h"

#include "sdk/core/SystemResources.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	namespace
	{
		/// The folder the driver keeps its shader cache in when the user set none: under
		/// $XDG_CACHE_HOME, else under ".cache" in the home folder of the user's account (not
		/// $HOME); empty when there is no such account.
		fs::path driverCacheFolder()
		{
			if (const char* cacheHome = std::getenv("XDG_CACHE_HOME"))
				return fs::path(cacheHome) / "mesa_shader_cache";
			long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
			std::vector<char> buffer(size_t(size > 0 ? size : 16384));
			passwd entry{};
			passwd* found = nullptr;
			if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
				return {};
			return fs::path(found->pw_dir) / ".cache" / "mesa_shader_cache";
		}

		/// The most rasteriser threads the software driver starts.
		constexpr long kMostDriverThreads = 16;

		/// The rasteriser threads the software driver starts: the user's LP_NUM_THREADS read as
		/// the driver reads it (a number in C notation, a negative one wrapping round to the
		/// most; without a number the default), else one per processor; at most 16.
		int driverWorkerThreads()
		{
			const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
			long threads = processors > 1 ? processors : 0;
			if (const char* text = std::getenv("LP_NUM_THREADS"))
			{
				char* end = nullptr;
				const long value = std::strtol(text, &end, 0);
				if (end != text)
					threads = value < 0 ? kMostDriverThreads : value;
			}
			return int(std::min(threads, kMostDriverThreads));
		}

		/// Whether the process's address space is limited (`ulimit -v`). Each of the driver's
		/// worker threads reserves a stack and a heap arena of its own; under such a limit those
		/// reservations fail in the middle of a render, where the driver cannot recover, although
		/// a probe at start-up still starts the threads.
		bool addressSpaceLimited()
		{
			rlimit limit{};
			return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
		}

		/// Whether `folder` is a folder this process can write in, or can be made as one: its
		/// nearest existing ancestor is a folder that takes new entries.
		bool canHoldFiles(const fs::path& folder)
		{
			std::error_code ec;
			fs::path existing = folder;
			while (!existing.empty() && !fs::exists(existing, ec))
			{
				if (existing == existing.parent_path())
					return false;
				existing = existing.parent_path();
			}
			return !existing.empty() && fs::is_directory(existing, ec) &&
				   ::access(existing.c_str(), W_OK | X_OK) == 0;
		}
	}

	void prepareGraphicsDriver()
	{
		// The user's thread count is a ceiling, lowered as the host's own: the driver waits for
		// every thread it asked for, also for one that did not start. Its threads must leave room
		// for those kept for the OpenMP teams.
		const int wanted = driverWorkerThreads();
		const int threads = wanted == 0 || addressSpaceLimited() ? 0 : startableThreads(wanted);
		if (threads < wanted)
			setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
		setenv("EGL_LOG_LEVEL", "fatal", 0);
		if (std::getenv("MESA_SHADER_CACHE_DISABLE") || std::getenv("MESA_SHADER_CACHE_DIR") ||
			std::getenv("MESA_GLSL_CACHE_DIR"))
			return;
		const fs::path folder = driverCacheFolder();
		if (folder.empty() || !canHoldFiles(folder))
			setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
	}
}
