#pragma once
// The one QApplication of a widget-test executable, created on first use (offscreen platform, as
// ctest sets QT_QPA_PLATFORM).

#include <QApplication>

namespace TestSupport
{
	inline QApplication& qtApplication()
	{
		static int argc = 1;
		static char name[] = "test";
		static char* argv[] = {name, nullptr};
		// Never destroyed: Qt's per-thread statics (animation timers and the like) are destroyed at
		// exit before a static application would be, which leaves the application's thread data
		// half freed. Kept reachable, it is neither torn down out of order nor reported as leaked.
		static QApplication* application = new QApplication(argc, argv);
		return *application;
	}
}
