// The host's progress bar on a terminal: standard error is pointed at a pseudo-terminal for the
// test's span, and what the bar and the host's log print there is read back.
#include "host/HostLog.h"
#include "host/TerminalProgress.h"
#include "sdk/core/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace Quorvane;

namespace
{
	/// Standard error on a pseudo-terminal in raw mode (no line-end translation) while it lives.
	class StandardErrorOnTerminal
	{
	public:
		StandardErrorOnTerminal()
		{
			if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
				return;
			termios raw{};
			tcgetattr(m_slave, &raw);
			cfmakeraw(&raw);
			tcsetattr(m_slave, TCSANOW, &raw);
			std::fflush(stderr);
			m_savedError = dup(STDERR_FILENO);
			dup2(m_slave, STDERR_FILENO);
			fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
		}
		~StandardErrorOnTerminal()
		{
			restore();
			for (int fd : {m_master, m_slave})
				if (fd >= 0)
					close(fd);
		}
		StandardErrorOnTerminal(const StandardErrorOnTerminal&) = delete;
		StandardErrorOnTerminal& operator=(const StandardErrorOnTerminal&) = delete;

		bool ready() const { return m_savedError >= 0; }

		/// Puts standard error back and returns what was written to the terminal.
		std::string finish()
		{
			restore();
			std::string text;
			char buffer[4096];
			for (ssize_t n; (n = read(m_master, buffer, sizeof(buffer))) > 0;)
				text.append(buffer, size_t(n));
			return text;
		}

	private:
		void restore()
		{
			if (m_savedError < 0)
				return;
			std::fflush(stderr);
			dup2(m_savedError, STDERR_FILENO);
			close(m_savedError);
			m_savedError = -1;
		}

		int m_master = -1;
		int m_slave = -1;
		int m_savedError = -1;
	};

	/// What the terminal shows of `run`'s output, with the bar drawn; none when no terminal could
	/// be opened.
	std::optional<std::string> onTerminal(const std::function<void(Host::TerminalProgress&)>& run)
	{
		StandardErrorOnTerminal terminal;
		if (!terminal.ready())
			return std::nullopt;
		{
			const Host::HostLog log;
			Host::TerminalProgress progress(true);
			run(progress);
		}
		return terminal.finish();
	}
}

TEST(TerminalProgress, ClosedTaskKeepsItsPercentageAndLogLinesStartOnAFreshLine)
{
	struct Case
	{
		const char* name;
		std::function<void(Host::TerminalProgress&)> run;
		/// The text that must follow the last bar drawn, and one that must not appear.
		std::string expected;
		std::string unexpected;
	};
	const Case cases[] = {
		{"a task closed at 40 % of its steps, as by a failed run",
		 [](Host::TerminalProgress& progress)
		 {
			 Progress::Task task(&progress, 10, "Working");
			 task.setCurrentStep(4);
		 },
		 "] " + std::string(" 40%\n"), "100%"},
		{"a task closed full",
		 [](Host::TerminalProgress& progress)
		 {
			 Progress::Task task(&progress, 10, "Working");
			 task.setCurrentStep(10);
		 },
		 "] 100%\n", ""},
		{"a warning logged while the bar stands at 10 %",
		 [](Host::TerminalProgress& progress)
		 {
			 Progress::Task task(&progress, 10, "Working");
			 task.setCurrentStep(1);
			 QV_LOG(Log::Warning, "Test", "halfway there");
		 },
		 " 10%\nquorvane: warning: halfway there\n", "%quorvane"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::optional<std::string> shown = onTerminal(c.run);
		if (!shown)
			GTEST_SKIP() << "no pseudo-terminal could be opened";
		EXPECT_NE(shown->find(c.expected), std::string::npos) << *shown;
		if (!c.unexpected.empty())
		{
			EXPECT_EQ(shown->find(c.unexpected), std::string::npos) << *shown;
		}
	}
}
