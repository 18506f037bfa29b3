/*
 * Pumps the event loop on the caller's thread until an annotation is placed or the wait ends
 * early, and offers stateless lookups for the shown slice and for overlap between a selection and
 * an algorithm's inputs.
 */
#include "measurement/PanelSupport.h"

#include "sdk/core/Timer.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"

#include <QCoreApplication>

namespace Quorvane
{
	Placement waitForPlacement(std::shared_ptr<bool> alive, const bool& cancelled,
							   const std::function<bool()>& placed)
	{
		while (true)
		{
			// Handlers run here may delete the panel or set `cancelled`, so both are tested after
			// each pass; cancelling wins over an annotation finished in the same pass.
			QCoreApplication::processEvents();
			if (!*alive)
				return Placement::PanelGone;
			if (cancelled)
				return Placement::Cancelled;
			if (placed())
				return Placement::Placed;
			Timer::sleep(10);
		}
	}

	bool placingFinished(const PointBasedAnnotationManipulator& manipulator)
	{
		return manipulator.interactionMode() != PointBasedAnnotationManipulator::Create &&
			   manipulator.grabbedPoint() == -1;
	}

	std::optional<int> currentSliceIndex(DisplayWidgetMulti* display)
	{
		GUI::View* view = display ? display->viewSlice(0) : nullptr;
		auto* sliceView = view ? dynamic_cast<GlSliceView*>(view->view()) : nullptr;
		if (!sliceView || !sliceView->slice().imageData())
			return std::nullopt;
		return sliceView->slice().currentSlice();
	}

	bool selectionTouches(const DataList& selection, const DataList& inputs)
	{
		for (Data* item : selection)
			if (inputs.index(item) >= 0)
				return true;
		return false;
	}
}
