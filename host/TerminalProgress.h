#pragma once
// A progress bar on standard error for the running algorithm's tasks.

#include "sdk/lib/algorithm/Progress.h"

namespace Quorvane::Host
{
	class TerminalProgress : public Progress
	{
	public:
		explicit TerminalProgress(bool enabled)
			: m_enabled(enabled)
		{
		}
		void onTaskAdded(Task* task) override;
		void onTaskUpdated(Task* task) override;
		void onTaskRemoved(Task* task) override;

	private:
		void draw(const Task& task, bool finished);
		bool m_enabled;
		int m_lastPercent = -1;
	};
}
