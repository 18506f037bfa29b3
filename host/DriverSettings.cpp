#include "host/DriverSettings.h"

#include "host/IgnoredSettings.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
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

	}

	void prepareGraphicsDriver()
	{
		setenv("EGL_LOG_LEVEL", "fatal", 0);
		// The driver's remarks on the user's configuration options ("default value of option
		// vblank_mode overridden by environment", on every start) are off unless the user chose
		// the driver's debugging.
		setenv("MESA_DEBUG", "silent", 0);
		// The drawing uses what the OpenGL 4.5 core profile offers and nothing more: turning an
		// extension on gains it nothing, and turning off one that the profile takes in makes the
		// driver end the process while it makes the first context.
		if (const char* extensions = std::getenv("MESA_EXTENSION_OVERRIDE"); extensions && *extensions)
			ignoreSetting("MESA_EXTENSION_OVERRIDE", "changes the extensions the graphics driver offers");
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
