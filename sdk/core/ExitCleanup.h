#pragma once
// Files and folders that must not outlive an unfinished task: a temporary file that is
// still being written, a folder made for outputs that may stay empty. They are created through
// this class and kept in a process-wide list until the work is done with them; once a program
// called `removeOnExit`, when it ends before that (a terminating signal, `exit` or `quick_exit`
// from anywhere, a library's included), the files on the list are removed and then the folders,
// deepest first, as far as they are empty.
//
// The list is changed only with the handled signals blocked in the changing thread and under a
// lock that the signal handler takes too (and never gives back, since the process ends), so the
// handler never sees a half-made change and no file is created after it cleaned up.

#include <filesystem>
#include <system_error>

#include <sys/types.h>

namespace Quorvane
{
	class ExitCleanup
	{
	public:
		/// Creates a file with `open(path, flags | O_CREAT | O_EXCL, mode)` and lists it; the
		/// descriptor, or -1 with errno set.
		static int createFile(const std::filesystem::path& path, int flags, mode_t mode);
		/// Renames a listed file to `target` and takes it off the list: it is kept. False with
		/// errno set when the rename failed (the file stays listed).
		static bool renameFile(const std::filesystem::path& file, const std::filesystem::path& target);
		/// Removes a listed file and takes it off the list; false with errno set when it could not
		/// be removed.
		static bool removeFile(const std::filesystem::path& file);

		/// Creates a folder and lists it. True when it was created; false when it existed already
		/// (not listed; `error` clear) or could not be made (`error` set).
		static bool createFolder(const std::filesystem::path& folder, std::error_code& error);
		/// Takes a folder off the list; it stays whether empty or not.
		static void forgetFolder(const std::filesystem::path& folder);

		/// From now on the terminating signals that reach the process with their default action
		/// (hang-up, interrupt, quit, abort, terminate, broken pipe, alarm, the user signals, the
		/// CPU limit) remove what is listed and then end the process as the signal would have, so its
		/// exit status still tells the signal; `exit` and `quick_exit` remove it too. Signals the
		/// process was started with ignored stay ignored. For programs, called once.
		static void removeOnExit();
	};
}
