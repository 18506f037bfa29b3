#pragma once
// Small helpers for running work from the GUI thread.

#include <QString>

#include <functional>

class QWidget;

namespace Quorvane::QtHelpers
{
	/// Runs `task` on a worker thread and returns once it has finished. Meanwhile the calling
	/// thread keeps processing its Qt events (user input excluded), and after a short delay a busy
	/// dialog with `text` and `title` is shown over `parent`. Without a Qt application the call
	/// simply waits. An exception thrown by the task is logged and gives false.
	bool runInBackground(const std::function<void()>& task, const QString& text, const QString& title,
						 QWidget* parent = nullptr);
}
