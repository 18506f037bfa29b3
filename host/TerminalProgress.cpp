#include "host/TerminalProgress.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace Quorvane::Host
{
	TerminalProgress::TerminalProgress(bool enabled)
		: m_enabled(enabled && ::isatty(STDERR_FILENO) == 1)
	{
	}

	void TerminalProgress::onTaskAdded(Task* task)
	{
		Progress::onTaskAdded(task);
		m_lastPercent = -1;
		draw(*task, false);
	}

	void TerminalProgress::onTaskUpdated(Task* task)
	{
		Progress::onTaskUpdated(task);
		draw(*task, false);
	}

	void TerminalProgress::onTaskRemoved(Task* task)
	{
		draw(*task, true);
		Progress::onTaskRemoved(task);
	}

	void TerminalProgress::draw(const Task& task, bool finished)
	{
		if (!m_enabled)
			return;
		const int percent = finished ? 100 : int(task.fraction() * 100.0);
		if (percent == m_lastPercent && !finished)
			return;
		m_lastPercent = percent;
		constexpr int width = 30;
		const int filled = percent * width / 100;
		std::fprintf(stderr, "\r%-32.32s [%s%s] %3d%%", task.text().c_str(), std::string(filled, '#').c_str(),
					 std::string(width - filled, '.').c_str(), percent);
		if (finished)
			std::fputc('\n', stderr);
		std::fflush(stderr);
	}
}
