#pragma once
// The main window with the GL layer's parts: it owns a display and an annotation model on that
// display and installs both into MainWindowBase, so panels reach them through the base.

#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/lib/gui/MainWindowBase.h"

#include <memory>

namespace Quorvane
{
	class GlMainWindow : public MainWindowBase
	{
	public:
		/// View counts and size as for DisplayWidgetMulti.
		explicit GlMainWindow(int number2D = 1, int numberSlice = 3, int number3D = 1, int viewSize = 256);
		~GlMainWindow() override;

		DisplayWidgetMulti& displayWidget() { return *m_display; }
		AnnotationModel& annotations() { return *m_annotations; }

	private:
		std::unique_ptr<DisplayWidgetMulti> m_display;
		std::unique_ptr<AnnotationModel> m_annotations;
	};
}
