#pragma once
// Small pieces the measurement panels share: waiting for the user to place an annotation while
// the event loop runs, the slice the first slice view shows, and whether a selection touches an
// algorithm's inputs.

#include "sdk/lib/data/DataList.h"

#include <functional>
#include <memory>
#include <optional>

namespace Quorvane
{
	class DisplayWidgetMulti;
	class PointBasedAnnotationManipulator;

	enum class Placement
	{
		Placed,
		Cancelled,
		/// The panel was deleted during the wait: nothing of it may be touched any more.
		PanelGone
	};

	/// Runs the event loop every 10 ms until `placed` holds, `cancelled` is set or `alive` turns
	/// false (checked first, so that `cancelled` is never read from a deleted panel). `alive` is
	/// taken by value: the panel's own handle goes with the panel.
	Placement waitForPlacement(std::shared_ptr<bool> alive, const bool& cancelled,
							   const std::function<bool()>& placed);

	/// Whether the manipulator has finished creating its annotation and drags nothing.
	bool placingFinished(const PointBasedAnnotationManipulator& manipulator);

	/// Voxel index of the current slice of the display's first slice view, when it shows data.
	std::optional<int> currentSliceIndex(DisplayWidgetMulti* display);

	/// Whether any item of the selection is one of the inputs.
	bool selectionTouches(const DataList& selection, const DataList& inputs);
}
