#include "sdk/core/ExitCleanup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane
{
	namespace
	{
		// SIGABRT too: a library that cannot go on (an exception nobody catches, a thread that cannot
		// start) aborts the process.
		constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};

		/// Never destroyed: exit handlers and signal handlers may read it while static objects go.
		struct CleanupList
		{
			std::atomic_flag locked = ATOMIC_FLAG_INIT;
			/// The thread holding the lock, 0 when none does.
			std::atomic<pid_t> holder{0};
			std::vector<std::string> files;
			std::vector<std::string> folders;
		};

		CleanupList& cleanupList()
		{
			static CleanupList* list = new CleanupList;
			return *list;
		}

		/// Spins rather than sleeps: a lock-free flag is all a signal handler may wait on, and
		/// every holder keeps it for one system call at most.
		void lockCleanupList(CleanupList& list)
		{
			while (list.locked.test_and_set(std::memory_order_acquire))
				sched_yield();
			list.holder.store(::gettid(), std::memory_order_relaxed);
		}

		/// The list held by this thread, to change it or to clean up at exit: the handled
		/// signals are blocked in this thread meanwhile, so its own handler cannot wait for a
		/// lock that this thread holds.
		class ListChange
		{
		public:
			ListChange() : list(cleanupList())
			{
				sigset_t blocked;
				sigemptyset(&blocked);
				for (int signal : kCleanupSignals)
					sigaddset(&blocked, signal);
				pthread_sigmask(SIG_BLOCK, &blocked, &m_previousMask);
				lockCleanupList(list);
			}
			~ListChange()
			{
				list.holder.store(0, std::memory_order_relaxed);
				list.locked.clear(std::memory_order_release);
				pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
			}
			ListChange(const ListChange&) = delete;
			ListChange& operator=(const ListChange&) = delete;

			CleanupList& list;

		private:
			sigset_t m_previousMask;
		};

		void eraseEntry(std::vector<std::string>& entries, const std::string& entry)
		{
			if (auto found = std::find(entries.rbegin(), entries.rend(), entry); found != entries.rend())
				entries.erase(std::next(found).base());
		}

		/// Only calls that are safe in a signal handler; the list is read, never changed.
		void removeListed(const CleanupList& list)
		{
			for (const std::string& file : list.files)
				::unlink(file.c_str());
			for (auto folder = list.folders.rbegin(); folder != list.folders.rend(); ++folder)
				::rmdir(folder->c_str());
		}

		void removeListedAtExit()
		{
			const ListChange change;
			removeListed(change.list);
		}

		void removeListedOnSignal(int signal)
		{
			// The lock stays taken: no thread lists anything new while the process ends. Only an
			// abort can come from the thread holding it (the other signals are blocked there
			// meanwhile): that thread changes the list no more, so it is read as it is.
			CleanupList& list = cleanupList();
			if (list.holder.load(std::memory_order_relaxed) != ::gettid())
				lockCleanupList(list);
			removeListed(list);
			struct sigaction defaultAction = {};
			defaultAction.sa_handler = SIG_DFL;
			sigemptyset(&defaultAction.sa_mask);
			::sigaction(signal, &defaultAction, nullptr);
			sigset_t own;
			sigemptyset(&own);
			sigaddset(&own, signal);
			// Raised again with its default action, the signal ends the process once it is let
			// through, and the exit status tells it.
			::raise(signal);
			pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
		}
	}

	int ExitCleanup::createFile(const std::filesystem::path& path, int flags, mode_t mode)
	{
		ListChange change;
		const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
		if (fd >= 0)
			change.list.files.push_back(path.string());
		return fd;
	}

	bool ExitCleanup::renameFile(const std::filesystem::path& file, const std::filesystem::path& target)
	{
		ListChange change;
		if (::rename(file.c_str(), target.c_str()) != 0)
			return false;
		eraseEntry(change.list.files, file.string());
		return true;
	}

	bool ExitCleanup::removeFile(const std::filesystem::path& file)
	{
		ListChange change;
		if (::unlink(file.c_str()) != 0)
			return false;
		eraseEntry(change.list.files, file.string());
		return true;
	}

	bool ExitCleanup::createFolder(const std::filesystem::path& folder, std::error_code& error)
	{
		ListChange change;
		error.clear();
		if (::mkdir(folder.c_str(), 0777) == 0)
		{
			change.list.folders.push_back(folder.string());
			return true;
		}
		if (errno != EEXIST)
			error.assign(errno, std::system_category());
		return false;
	}

	void ExitCleanup::forgetFolder(const std::filesystem::path& folder)
	{
		ListChange change;
		eraseEntry(change.list.folders, folder.string());
	}

	void ExitCleanup::removeOnExit()
	{
		cleanupList();
		for (int signal : kCleanupSignals)
		{
			struct sigaction current = {};
			if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
				continue;
			struct sigaction action = {};
			action.sa_handler = removeListedOnSignal;
			sigemptyset(&action.sa_mask);
			for (int other : kCleanupSignals)
				sigaddset(&action.sa_mask, other);
			::sigaction(signal, &action, nullptr);
		}
		std::atexit(removeListedAtExit);
		std::at_quick_exit(removeListedAtExit);
	}
}
