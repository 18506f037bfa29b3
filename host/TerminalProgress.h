#pragma once
// A progress bar on standard error for the running algorithm's tasks, drawn only when standard
// error is a terminal: in a file or a pipe it would only add lines before a failure's one line.

#include "sdk/lib/algorithm/Progress.h"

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
		int m_lastPercent = -1;
	};
}
