#pragma once
// A progress bar on standard error for the running algorithm's tasks, drawn only when standard
// error is a terminal: in a file or a pipe it would only add lines before a failure's one line.
// The bar shows the task that changed last at its own percentage, also when the task closes: a
// run that failed half-way ends with its bar half full. Tasks may change on several threads.

#include "sdk/lib/algorithm/Progress.h"

#include <mutex>

namespace Quorvane::Host
{
	class TerminalProgress : public Progress
	{
	public:
		/// `enabled` false keeps it quiet on a terminal too.
		explicit TerminalProgress(bool enabled);
		void onTaskAdded(Task* task) override;
		void onTaskUpdated(Task* task) override;
		void onTaskRemoved(Task* task) override;

	private:
		void draw(const Task& task, bool finished);
		bool m_enabled;
		std::mutex m_drawMutex;
		int m_lastPercent = -1;
	};
}
