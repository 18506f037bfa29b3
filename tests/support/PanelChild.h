#pragma once
// The panel's child widget of the given object name and type; a missing one fails the test (and
// is returned as null).

#include <gtest/gtest.h>

#include <QWidget>

namespace TestSupport
{
	template <typename W>
	W* panelChild(const QWidget& panel, const char* name)
	{
		W* w = panel.findChild<W*>(name);
		EXPECT_TRUE(w) << name;
		return w;
	}
}
