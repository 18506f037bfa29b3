/*
 * Turns task callbacks into redraws of a bar line; a mutex guards the last drawn percentage, and
 * an update within the same whole percent draws nothing.
 */
#include "host/TerminalProgress.h"

#include "host/ConsoleLine.h"

#include <fmt/format.h>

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
		{
			// Released before draw, which locks the same non-recursive mutex.
			const std::lock_guard lock(m_drawMutex);
			// Matches no real percentage, so a new task shows even at 0%.
			m_lastPercent = -1;
		}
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
		const std::lock_guard lock(m_drawMutex);
		const int percent = int(task.fraction() * 100.0);
		if (percent == m_lastPercent && !finished)
			return;
		m_lastPercent = percent;
		constexpr int width = 30;
		// Rounds down: 50% fills 15 cells and 99% fills 29.
		const int filled = percent * width / 100;
		drawBarLine(fmt::format("{:<32.32} [{}{}] {:3d}%", task.text(), std::string(size_t(filled), '#'),
								std::string(size_t(width - filled), '.'), percent),
					finished);
	}
}
