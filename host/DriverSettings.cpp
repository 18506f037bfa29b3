#include "host/DriverSettings.h"

#include "host/IgnoredSettings.h"
#include "sdk/core/SystemResources.h"
#include "sdk/gl/DriverVersionSettings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	namespace
	{
		/// The folders the driver makes, one level each and in this order, for its shader cache:
		/// the user's MESA_SHADER_CACHE_DIR, else $XDG_CACHE_HOME, else ".cache" in the home
		/// folder of the user's account (not $HOME), each followed by "mesa_shader_cache". The
		/// driver makes no folder above the first: that one's parent must be there. A variable
		/// that is set but empty names the empty path, as the driver takes it. Empty when there
		/// is no such account.
		std::vector<fs::path> driverCacheFolders()
		{
			fs::path base;
			if (const char* own = std::getenv("MESA_SHADER_CACHE_DIR"))
				base = own;
			else if (const char* cacheHome = std::getenv("XDG_CACHE_HOME"))
				base = cacheHome;
			else
			{
				long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
				std::vector<char> buffer(size_t(size > 0 ? size : 16384));
				passwd entry{};
				passwd* found = nullptr;
				if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
					!found->pw_dir)
					return {};
				base = fs::path(found->pw_dir) / ".cache";
			}
			return {base, base / "mesa_shader_cache"};
		}

		/// Whether this process can make a folder inside `place`: one is made there and removed
		/// again. Permissions do not tell: a privileged user passes them also where the file
		/// system makes no folder (/proc, /sys).
		bool canMakeFolderIn(const fs::path& place)
		{
			std::string probe = (place / ".quorvane-probe-XXXXXX").string();
			if (!::mkdtemp(probe.data()))
				return false;
			::rmdir(probe.c_str());
			return true;
		}

		/// Whether the driver can make `folders` (see driverCacheFolders()) and write in the last:
		/// each one that is there is a folder, the first one missing has a parent folder this
		/// process can make folders in (the ones after it are then made inside), and when all are
		/// there the last takes new entries.
		bool driverCanMakeCache(const std::vector<fs::path>& folders)
		{
			if (folders.empty())
				return false;
			for (const fs::path& folder : folders)
			{
				if (folder.empty())
					return false;
				struct stat status{};
				if (::stat(folder.c_str(), &status) == 0)
				{
					if (!S_ISDIR(status.st_mode))
						return false;
					continue;
				}
				const fs::path place = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
				return ::stat(place.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && canMakeFolderIn(place);
			}
			return canMakeFolderIn(folders.back());
		}

		/// The most rasteriser threads the software driver starts.
		constexpr long kMostDriverThreads = 16;

		/// The rasteriser threads the software driver starts: the user's LP_NUM_THREADS read as
		/// the driver reads it (a number in C notation, a negative one wrapping round to the
		/// most; without a number the default), else one per processor the process may run on, as
		/// the driver counts them (its CPU affinity); at most 16.
		int driverWorkerThreads()
		{
			cpu_set_t allowed;
			CPU_ZERO(&allowed);
			const long processors =
				::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : ::sysconf(_SC_NPROCESSORS_ONLN);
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

		/// Whether the process's address space (`ulimit -v`) or its writable private memory
		/// (`ulimit -d`, which thread stacks and heap arenas count against as well) is limited.
		/// Each of the driver's worker threads reserves a stack and a heap arena of its own; under
		/// such a limit those reservations fail in the middle of a render, where the driver cannot
		/// recover, although a probe at start-up still starts the threads.
		bool addressSpaceLimited()
		{
			rlimit limit{};
			for (const int resource : {RLIMIT_AS, RLIMIT_DATA})
				if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
					return true;
			return false;
		}

		/// Takes out the driver's settings of what its contexts offer that it cannot take: a
		/// version it cannot read, and any change of its extensions. The drawing uses what the
		/// OpenGL 4.5 core profile offers and nothing more: turning an extension on gains it
		/// nothing (and one the driver does not know is a line of the driver's on every start),
		/// and turning off one that the profile takes in makes the driver end the process while
		/// it makes the first context.
		void ignoreDriverSettingsItCannotTake()
		{
			for (const GL::DriverVersionSetting& setting : GL::driverVersionSettings())
				if (const char* value = std::getenv(setting.name);
					value && setting.read(value) == GL::DriverVersionReading::Unreadable)
					ignoreSetting(setting.name, "is no setting the graphics driver can read");
			if (const char* extensions = std::getenv("MESA_EXTENSION_OVERRIDE"); extensions && *extensions)
				ignoreSetting("MESA_EXTENSION_OVERRIDE", "changes the extensions the graphics driver offers");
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
		// The driver's remarks on the user's configuration options ("default value of option
		// vblank_mode overridden by environment", on every start) are off unless the user chose
		// the driver's debugging.
		setenv("MESA_DEBUG", "silent", 0);
		ignoreDriverSettingsItCannotTake();
		// The folder's older name means the same to the driver, which names it deprecated on
		// every start: it gets the current name.
		if (const char* older = std::getenv("MESA_GLSL_CACHE_DIR"))
		{
			setenv("MESA_SHADER_CACHE_DIR", older, 0);
			unsetenv("MESA_GLSL_CACHE_DIR");
		}
		if (std::getenv("MESA_SHADER_CACHE_DISABLE"))
			return;
		// A folder the driver cannot make (also the user's own) would be one line of the driver's
		// on every render: the cache is off instead.
		if (!driverCanMakeCache(driverCacheFolders()))
			setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
	}
}
