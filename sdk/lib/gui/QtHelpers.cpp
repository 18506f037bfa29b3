#include "sdk/lib/gui/QtHelpers.h"

#include "sdk/core/Log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThread>
#include <QThreadPool>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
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
		auto packaged = std::make_shared<std::packaged_task<void()>>(task);
		std::future<void> done = packaged->get_future();
		std::thread worker;
		// Where no thread can start (a limit on the user's threads), the task runs here.
		try
		{
			worker = std::thread([packaged] { (*packaged)(); });
		}
		catch (const std::system_error&)
		{
			(*packaged)();
		}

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
		if (worker.joinable())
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

	namespace
	{
		// Calls waiting for the GUI thread, in the order they were asked for. They are handed over
		// through this mutex rather than inside Qt's event: the event only wakes the GUI thread, so
		// every byte that crosses threads is ordered by a lock that thread checkers can see.
		std::mutex mainThreadCallsLock;
		std::deque<std::function<void()>> mainThreadCalls;

		void runMainThreadCalls()
		{
			std::deque<std::function<void()>> calls;
			{
				std::lock_guard lock(mainThreadCallsLock);
				calls.swap(mainThreadCalls);
			}
			for (auto& call : calls)
				call();
		}
	}

	void runOnMainThread(std::function<void()> f)
	{
		QCoreApplication* application = QCoreApplication::instance();
		if (!application)
		{
			f();
			return;
		}
		std::lock_guard lock(mainThreadCallsLock);
		mainThreadCalls.push_back(std::move(f));
		// One wake per call, so no call waits on a wake that was posted to an application since
		// gone. Posted under the lock, so the event made here is ordered before the GUI thread
		// takes it; the posted lambda holds no data, so Qt's unchecked hand-over carries nothing.
		// A wake that finds the queue already emptied does nothing.
		QMetaObject::invokeMethod(application, [] { runMainThreadCalls(); }, Qt::QueuedConnection);
	}

	namespace
	{
		// Jobs for the global thread pool, taken one per started pool task, in order.
		std::mutex threadPoolJobsLock;
		std::deque<std::function<void()>> threadPoolJobs;

		void runOneThreadPoolJob()
		{
			std::function<void()> job;
			{
				std::lock_guard lock(threadPoolJobsLock);
				job = std::move(threadPoolJobs.front());
				threadPoolJobs.pop_front();
			}
			job();
		}
	}

	void runOnThreadPool(std::function<void()> f)
	{
		std::lock_guard lock(threadPoolJobsLock);
		threadPoolJobs.push_back(std::move(f));
		// The pool task holds no data: it takes its job from the queue under the lock.
		QThreadPool::globalInstance()->start([] { runOneThreadPoolJob(); });
	}

	double customUiScaling()
	{
		bool ok = false;
		const double scale = qEnvironmentVariable("QUORVANE_UI_SCALE").toDouble(&ok);
		return ok && scale > 0.0 ? scale : 1.0;
	}

	double devicePixelRatio()
	{
		const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
									? QGuiApplication::primaryScreen()
									: nullptr;
		return screen ? screen->devicePixelRatio() : 1.0;
	}

	QIcon generateMultiSizeIcon(const QString& name, QStyle::StandardPixmap fallback)
	{
		const QString path = ":/" + name;
		if (QFile::exists(path))
			return QIcon(path);
		if (qobject_cast<QApplication*>(QCoreApplication::instance()))
			return QApplication::style()->standardIcon(fallback);
		return QIcon();
	}
}
