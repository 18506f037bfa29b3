#pragma once
// Runs a program the way a user's shell does, whatever the test process set for itself: every
// signal back at its default action and unblocked, only the standard descriptors 0-2 open (a
// test runner hands its log to the test process as a further descriptor, which would otherwise
// take one of the few a descriptor limit leaves), and only the child gets the limits, the
// environment changes, the user and the standard output the case asks for. The test can act on
// the child while it runs (stop it, signal it) and collects its status and output.
// Every program a test starts goes through here.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace TestSupport
{
	struct ShellCommand
	{
		std::vector<std::string> arguments;                            ///< the program first
		std::map<std::string, std::optional<std::string>> environment; ///< set, or unset when empty
		std::vector<std::pair<int, rlim_t>> limits;                    ///< soft limits of the child
		std::optional<uid_t> user;                                     ///< run as this user (and its group)
		std::optional<gid_t> group;
		std::string standardOutput; ///< a file to write to ("/dev/full"), "-" for closed; empty: captured
		bool mergeOutput = false;   ///< standard output into the captured standard error, as `>log 2>&1`
		bool closedErrorPipe = false; ///< standard error is a pipe nobody reads, as `2>&1 | true` after `true` ended
	};

	struct ShellResult
	{
		bool hung = false;  ///< still running at the deadline (then killed)
		int exitCode = -1;  ///< when it exited
		int signal = 0;     ///< when a signal ended it
		std::string out, err;
		/// The status as a shell shows it: 128 + the signal when one ended the program.
		int shellStatus() const { return signal ? 128 + signal : exitCode; }
	};

	class ShellChild
	{
	public:
		explicit ShellChild(const ShellCommand& command)
		{
			std::vector<std::string> environment;
			for (char** e = environ; *e; ++e)
			{
				const std::string entry = *e;
				if (!command.environment.contains(entry.substr(0, entry.find('='))))
					environment.push_back(entry);
			}
			for (const auto& [name, value] : command.environment)
				if (value)
					environment.push_back(name + "=" + *value);
			std::vector<char*> argv, envp;
			for (const std::string& a : command.arguments)
				argv.push_back(const_cast<char*>(a.c_str()));
			argv.push_back(nullptr);
			for (const std::string& e : environment)
				envp.push_back(const_cast<char*>(e.c_str()));
			envp.push_back(nullptr);

			int outPipe[2], errPipe[2];
			if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
				return;
			m_pid = ::fork();
			if (m_pid == 0)
				startChild(command, argv.data(), envp.data(), outPipe[1], errPipe[1]);
			::close(outPipe[1]);
			::close(errPipe[1]);
			m_out = outPipe[0];
			m_err = errPipe[0];
			if (command.closedErrorPipe)
			{
				::close(m_err);
				m_err = -1;
			}
		}
		~ShellChild()
		{
			if (m_pid > 0 && !m_reaped)
			{
				::kill(m_pid, SIGKILL);
				::waitpid(m_pid, nullptr, 0);
			}
			for (int fd : {m_out, m_err})
				if (fd >= 0)
					::close(fd);
		}
		ShellChild(const ShellChild&) = delete;
		ShellChild& operator=(const ShellChild&) = delete;

		pid_t pid() const { return m_pid; }

		/// Waits for the child to end, collecting its output; kills it at the deadline.
		ShellResult finish(std::chrono::milliseconds deadline)
		{
			ShellResult result;
			const auto end = std::chrono::steady_clock::now() + deadline;
			int status = 0;
			while (true)
			{
				drain(50);
				const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
				if (done == m_pid)
					break;
				if (std::chrono::steady_clock::now() > end)
				{
					result.hung = true;
					::kill(m_pid, SIGKILL);
					::waitpid(m_pid, &status, 0);
					break;
				}
			}
			m_reaped = true;
			while (drain(0))
			{
			}
			if (WIFEXITED(status))
				result.exitCode = WEXITSTATUS(status);
			else if (WIFSIGNALED(status))
				result.signal = WTERMSIG(status);
			result.out = m_outText;
			result.err = m_errText;
			return result;
		}

	private:
		[[noreturn]] static void startChild(const ShellCommand& command, char* const* argv, char* const* envp,
											int out, int err)
		{
			// Only calls that are safe between fork and exec in a threaded process.
			struct sigaction defaultAction = {};
			defaultAction.sa_handler = SIG_DFL;
			for (int s = 1; s < NSIG; ++s)
				::sigaction(s, &defaultAction, nullptr);
			sigset_t none;
			sigemptyset(&none);
			::sigprocmask(SIG_SETMASK, &none, nullptr);
			if (command.mergeOutput)
				::dup2(err, STDOUT_FILENO);
			else if (command.standardOutput == "-")
				::close(STDOUT_FILENO);
			else if (!command.standardOutput.empty())
			{
				const int fd = ::open(command.standardOutput.c_str(), O_WRONLY);
				if (fd < 0)
					::_exit(126);
				::dup2(fd, STDOUT_FILENO);
			}
			else
				::dup2(out, STDOUT_FILENO);
			::dup2(err, STDERR_FILENO);
			closeDescriptorsAboveStandard();
			if (command.group)
				if (::setgroups(0, nullptr) != 0 || ::setgid(*command.group) != 0)
					::_exit(126);
			if (command.user && ::setuid(*command.user) != 0)
				::_exit(126);
			for (const auto& [resource, soft] : command.limits)
			{
				rlimit limit{};
				::getrlimit(resource, &limit);
				limit.rlim_cur = soft;
				if (::setrlimit(resource, &limit) != 0)
					::_exit(126);
			}
			::execve(argv[0], argv, envp);
			::_exit(127);
		}

		/// Closes every descriptor above standard error, as a shell's child has none but what it
		/// opens itself. Where the kernel lacks close_range, each number up to the limit is closed.
		static void closeDescriptorsAboveStandard()
		{
			if (::close_range(STDERR_FILENO + 1, ~0U, 0) == 0)
				return;
			rlimit limit{};
			const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
									? int(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
									: 1 << 16;
			for (int fd = STDERR_FILENO + 1; fd < highest; ++fd)
				::close(fd);
		}

		/// Reads what is there (waiting up to `waitMs`); whether anything was read.
		bool drain(int waitMs)
		{
			pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
			if (::poll(fds, 2, waitMs) <= 0)
				return false;
			bool any = false;
			char buffer[4096];
			for (int i = 0; i < 2; ++i)
				if (fds[i].revents & (POLLIN | POLLHUP))
				{
					const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
					if (n > 0)
					{
						(i == 0 ? m_outText : m_errText).append(buffer, size_t(n));
						any = true;
					}
				}
			return any;
		}

		pid_t m_pid = -1;
		int m_out = -1, m_err = -1;
		bool m_reaped = false;
		std::string m_outText, m_errText;
	};
}
