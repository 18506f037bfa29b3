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
		static QApplication application(argc, argv);
		return application;
	}
}
