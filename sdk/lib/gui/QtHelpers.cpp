#include "sdk/lib/gui/QtHelpers.h"

#include "sdk/core/Log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThread>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <thread>

namespace Quorvane::QtHelpers
{
	namespace
	{
		/// How long a task may run before the busy dialog appears.
		constexpr int qtHelpersBusyDelayMs = 400;
		constexpr const char* qtHelpersCategory = "QtHelpers";
	}

	bool runInBackground(const std::function<void()>& task, const QString& text, const QString& title, QWidget* parent)
	{
		if (!task)
			return false;
		std::packaged_task<void()> packaged(task);
		std::future<void> done = packaged.get_future();
		std::thread worker(std::move(packaged));

		// Widgets can only be made in a widget application, on its GUI thread.
		const bool onGuiThread = QCoreApplication::instance() &&
								 QThread::currentThread() == QCoreApplication::instance()->thread();
		const bool widgets = onGuiThread && qobject_cast<QApplication*>(QCoreApplication::instance());
		std::unique_ptr<QProgressDialog> busy;
		QElapsedTimer elapsed;
		elapsed.start();
		while (done.wait_for(std::chrono::milliseconds(onGuiThread ? 10 : 1000)) != std::future_status::ready)
		{
			if (!onGuiThread)
				continue;
			if (widgets && !busy && elapsed.elapsed() >= qtHelpersBusyDelayMs)
			{
				busy = std::make_unique<QProgressDialog>(text, QString(), 0, 0, parent);
				busy->setWindowTitle(title);
				busy->setWindowModality(Qt::ApplicationModal);
				busy->setCancelButton(nullptr);
				busy->setMinimumDuration(0);
				busy->show();
			}
			QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
		}
		worker.join();
		try
		{
			done.get();
			return true;
		}
		catch (const std::exception& e)
		{
			QV_LOG(Log::Error, qtHelpersCategory, "Background task '" + title.toStdString() + "' failed: " + e.what());
		}
		catch (...)
		{
			QV_LOG(Log::Error, qtHelpersCategory, "Background task '" + title.toStdString() + "' failed");
		}
		return false;
	}
}
