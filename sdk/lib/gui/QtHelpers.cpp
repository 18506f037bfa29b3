#include "sdk/lib/gui/QtHelpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

namespace Quorvane::QtHelpers
{
	void runOnMainThread(std::function<void()> f)
	{
		QCoreApplication* application = QCoreApplication::instance();
		if (!application)
		{
			f();
			return;
		}
		QMetaObject::invokeMethod(application, std::move(f), Qt::QueuedConnection);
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
