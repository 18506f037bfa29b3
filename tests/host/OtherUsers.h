#pragma once
// Runs the host as users without privileges (which only root can switch to). Every test that
// runs something as another user goes through here:
// - the host, its libraries and plug-ins run from a copy in a folder every user may enter, as the
//   build may lie in a folder shut to others (a checkout in root's home);
// - each user is a uid that no process holds, no account names and no other test process has
//   taken: the limit on a user's threads counts every thread of that uid, so runs that shared a
//   uid (with each other, another copy of the suite or a service) would take each other's room.
//   A uid is held through a lock file in /tmp for as long as the object lives; the file goes with it.
// It also stands in for another program of a user that takes the threads the user's limit leaves
// (see takeThreadsLeft()).

#include "HostCopy.h"

#include "tests/support/ShellChild.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace HostTest
{
	/// The build's host, libraries and plug-ins in a folder open to all, made once per test process.
	inline const HostCopy& hostCopyForEveryone()
	{
		static const HostCopy copy;
		return copy;
	}

	/// Processes of one user that hold every thread the user's limit left when they were started,
	/// until the object goes (each process counts as a thread against the limit).
	class ThreadsTaken
	{
	public:
		ThreadsTaken(uid_t user, rlim_t userThreads)
		{
			int counted[2];
			if (::pipe2(counted, O_CLOEXEC) != 0)
				return;
			const pid_t test = ::getpid();
			m_group = ::fork();
			if (m_group == 0)
			{
				::close(counted[0]);
				takeAndHold(test, user, userThreads, counted[1]);
			}
			::close(counted[1]);
			if (m_group > 0 && ::read(counted[0], &m_taken, sizeof m_taken) != sizeof m_taken)
				m_taken = -1;
			::close(counted[0]);
		}
		~ThreadsTaken()
		{
			if (m_group <= 0)
				return;
			::kill(-m_group, SIGKILL);
			::waitpid(m_group, nullptr, 0);
		}
		ThreadsTaken(const ThreadsTaken&) = delete;
		ThreadsTaken& operator=(const ThreadsTaken&) = delete;

		/// The threads taken; -1 when the taking failed.
		int taken() const { return m_taken; }

	private:
		/// In the forked child (one thread, so only calls safe after a fork): a process group of
		/// its own as `user` under the limit, then a process per thread left, each waiting to be
		/// killed (and killed with the taker, as the taker with the process `test`); the count goes
		/// to `counted`.
		[[noreturn]] static void takeAndHold(pid_t test, uid_t user, rlim_t userThreads, int counted)
		{
			const rlimit limit{userThreads, userThreads};
			if (::setpgid(0, 0) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
				::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setuid(user) != 0)
				::_exit(126);
			// Ends with the test (set after the change of user, which clears it).
			::prctl(PR_SET_PDEATHSIG, SIGKILL);
			if (::getppid() != test)
				::_exit(0);
			const pid_t taker = ::getpid();
			int taken = 0;
			for (pid_t holder; (holder = ::fork()) >= 0; ++taken)
				if (holder == 0)
				{
					::prctl(PR_SET_PDEATHSIG, SIGKILL);
					if (::getppid() == taker)
						for (;;)
							::pause();
					::_exit(0);
				}
			[[maybe_unused]] const ssize_t written = ::write(counted, &taken, sizeof taken);
			for (;;)
				::pause();
		}

		pid_t m_group = -1;
		int m_taken = -1;
	};

	class OtherUsers
	{
	public:
		/// Takes `count` users; problem() says why they cannot run the host, if they cannot.
		explicit OtherUsers(size_t count)
		{
			if (::geteuid() != 0)
			{
				m_problem = "only root can run programs as other users";
				return;
			}
			if (!hostCopyForEveryone().valid())
			{
				m_problem = "the host could not be copied to a folder open to all users";
				return;
			}
			std::mt19937_64 random{std::random_device{}()};
			const auto [low, high] = candidateRange();
			std::uniform_int_distribution<uint64_t> pick(low, high);
			for (int attempt = 0; m_held.size() < count && attempt < 10000; ++attempt)
				hold(uid_t(pick(random)));
			if (m_held.size() < count)
				m_problem = "no free user ids were found";
		}

		~OtherUsers()
		{
			for (const Held& h : m_held)
			{
				::unlink(lockPath(h.uid).c_str());
				::close(h.lock);
			}
		}

		OtherUsers(const OtherUsers&) = delete;
		OtherUsers& operator=(const OtherUsers&) = delete;

		/// Empty when the users are ready, else why not (the test skips).
		const std::string& problem() const { return m_problem; }

		uid_t user(size_t index) const { return m_held.at(index).uid; }

		/// Turns `command` into a run as user `index`: the build's host (first argument) and the
		/// build's plug-in folder (wherever an argument names it) become the copy's.
		void runAs(size_t index, TestSupport::ShellCommand& command) const
		{
			const HostCopy& copy = hostCopyForEveryone();
			for (std::string& argument : command.arguments)
				if (argument == QUORVANE_HOST_EXE)
					argument = copy.host();
				else if (argument == QUORVANE_PLUGIN_DIR)
					argument = copy.plugins();
			command.environment["LD_LIBRARY_PATH"] = copy.libraries();
			command.user = user(index);
			command.group = 65534;
		}

		/// Takes every thread that user `index` has left under a limit of `userThreads`, as another
		/// program of the user's would, for as long as the returned object lives.
		std::unique_ptr<ThreadsTaken> takeThreadsLeft(size_t index, rlim_t userThreads) const
		{
			return std::make_unique<ThreadsTaken>(user(index), userThreads);
		}

	private:
		struct Held
		{
			uid_t uid;
			int lock;
		};

		static std::string lockPath(uid_t uid) { return "/tmp/quorvane-test-user-" + std::to_string(uid) + ".lock"; }

		/// Ids this process may switch to (its user namespace's), far above those systems give to
		/// accounts where the namespace maps them, else below the overflow id 65534.
		static std::pair<uint64_t, uint64_t> candidateRange()
		{
			std::pair<uint64_t, uint64_t> range{30000, 60000};
			std::ifstream map("/proc/self/uid_map");
			for (uint64_t inside, outside, count; map >> inside >> outside >> count;)
			{
				const uint64_t last = inside + count - 1;
				if (inside <= 1000000000 && last >= 2000000000)
					return {1000000000, 2000000000};
				if (inside <= 100000 && last >= 200000)
					range = {100000, last};
			}
			return range;
		}

		/// Whether a running process has `uid` as any of its user ids.
		static bool heldByAProcess(uid_t uid)
		{
			std::error_code ec;
			for (const auto& entry : std::filesystem::directory_iterator("/proc", ec))
			{
				std::ifstream status(entry.path() / "status");
				for (std::string line; std::getline(status, line);)
					if (line.starts_with("Uid:"))
					{
						std::istringstream ids(line.substr(4));
						for (uint64_t id; ids >> id;)
							if (id == uid)
								return true;
						break;
					}
			}
			return false;
		}

		void hold(uid_t uid)
		{
			for (const Held& h : m_held)
				if (h.uid == uid)
					return;
			if (::getpwuid(uid) != nullptr)
				return;
			const std::string path = lockPath(uid);
			const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
			if (fd < 0)
				return;
			// The file may be the one a previous holder removed between our open and our lock.
			struct stat opened{}, named{};
			if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
				opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
			{
				::close(fd);
				return;
			}
			if (heldByAProcess(uid))
			{
				::unlink(path.c_str());
				::close(fd);
				return;
			}
			m_held.push_back({uid, fd});
		}

		std::vector<Held> m_held;
		std::string m_problem;
	};
}
