/*
 * Places a circle cursor in a view, moves slice views to a point and finds where three slice
 * planes meet, working on the views the display adapter lists and passing over those without a
 * slice.
 */
#include "interactive/ViewHelpers.h"

#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/View.h"

#include <array>
#include <vector>

namespace Quorvane::Seg
{
	void showCircleOnView(GlCircle& circle, const GlView& view, const Eigen::Vector3d& point)
	{
		// Read before the axes change and set again last, so the circle ends with the radius it
		// came with.
		const double radius = circle.radius();
		circle.setCenter(point);
		const std::array<Eigen::Vector3d, 2> axes = view.state().unprojectPixelIncrement(point);
		circle.setAxes(axes[0], axes[1]);
		circle.setRadius(radius);
	}

	void centerSliceViewsAt(DisplayWidgetMultiAdapter display, const Eigen::Vector3d& point, const void* exclude, bool,
							const Data* data)
	{
		const std::vector<GUI::View*> views = data ? display.dataViews(data) : display.views();
		bool moved = false;
		for (GUI::View* view : views)
		{
			if (view == exclude || view->view() == exclude)
				continue;
			auto* sliceView = dynamic_cast<GlSliceView*>(view->view());
			if (!sliceView)
				continue;
			// A copy of the slice is moved and set back, so only its centre differs.
			Slice slice = sliceView->slice().slice();
			slice.setCenter(point);
			sliceView->slice().setSlice(slice);
			moved = true;
		}
		if (moved)
			display.update();
	}

	std::optional<Eigen::Vector3d> getIntersection(DisplayWidgetMultiAdapter display)
	{
		std::vector<Slice> slices;
		for (GUI::View* view : display.views())
			if (auto* sliceView = dynamic_cast<GlSliceView*>(view->view()))
				slices.push_back(sliceView->slice().slice());
		// Two planes give a line and the third cuts it in a point; slices after the third are not
		// used.
		if (slices.size() < 3)
			return std::nullopt;
		Eigen::Vector3d linePoint, direction;
		if (!slices[0].intersect(slices[1], linePoint, direction, false))
			return std::nullopt;
		Eigen::Vector3d result;
		double parameter = 0.0;
		if (!slices[2].intersect(linePoint, direction, result, parameter))
			return std::nullopt;
		return result;
	}
}
