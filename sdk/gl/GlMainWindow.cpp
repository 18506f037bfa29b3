/*
 * Builds the display, then the annotation model on it, and hands both to the base window as plain
 * pointers.
 */
#include "sdk/gl/GlMainWindow.h"

namespace Quorvane
{
	GlMainWindow::GlMainWindow(int number2D, int numberSlice, int number3D, int viewSize)
		: m_display(std::make_unique<DisplayWidgetMulti>(number2D, numberSlice, number3D, viewSize))
		, m_annotations(std::make_unique<AnnotationModel>(m_display.get()))
	{
		setDisplay(m_display.get());
		setAnnotationModel(m_annotations.get());
	}

	GlMainWindow::~GlMainWindow()
	{
		// The base lets go of both before they are destroyed.
		setAnnotationModel(nullptr);
		setDisplay(nullptr);
		// The annotations leave the views before the views go.
		m_annotations.reset();
		m_display.reset();
	}
}
