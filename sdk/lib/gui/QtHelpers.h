#pragma once
// Small Qt helpers shared by the panels: work handed to the GUI thread or run in the background,
// silent widget updates, the UI scale and the host's icons.

#include <QIcon>
#include <QString>
#include <QStyle>

#include <functional>

class QObject;
class QWidget;

namespace Quorvane::QtHelpers
{
	/// Runs `task` on a worker thread and returns once it has finished. Meanwhile the calling
	/// thread keeps processing its Qt events (user input excluded), and after a short delay a busy
	/// dialog with `text` and `title` is shown over `parent`. Without a Qt application the call
	/// simply waits. An exception thrown by the task is logged and gives false.
	bool runInBackground(const std::function<void()>& task, const QString& text, const QString& title,
						 QWidget* parent = nullptr);

	/// Runs `f` on the thread of the application object, later, from its event loop (also when
	/// called from that thread). Without an application object `f` runs at once.
	void runOnMainThread(std::function<void()> f);

	/// Runs `f` on a worker of Qt's global thread pool. Like `runOnMainThread`, the function is
	/// handed over under a lock that thread checkers see, not inside Qt's own hand-over.
	void runOnThreadPool(std::function<void()> f);

	/// Runs `set` while the object's signals are blocked, so a programmatic update is not taken
	/// for a user's change.
	template <typename W, typename F>
	void setSilent(W* widget, F&& set)
	{
		const bool was = widget->blockSignals(true);
		set(widget);
		widget->blockSignals(was);
	}

	/// The host's extra UI scale (1 unless the environment variable QUORVANE_UI_SCALE sets it).
	double customUiScaling();
	/// The device pixel ratio of the primary screen (1 without one).
	double devicePixelRatio();
	/// The host icon `name` ("IconDataVisible.png"), from the resources when present, else the
	/// style's `fallback` icon.
	QIcon generateMultiSizeIcon(const QString& name, QStyle::StandardPixmap fallback = QStyle::SP_FileIcon);
}
