#pragma once
// Small helpers of the tools for the host's views: placing a circle cursor in the screen plane,
// moving slice views to a point, and finding the point where three slice views meet.

#include "sdk/gl/DisplayWidgetMultiAdapter.h"

#include <Eigen/Core>

#include <optional>

namespace Quorvane
{
	class Data;
	class GlCircle;
	class GlView;
}

namespace Quorvane::Seg
{
	/// Centres the circle at `point` in the view's screen plane; its radius (world units) is kept.
	void showCircleOnView(GlCircle& circle, const GlView& view, const Eigen::Vector3d& point);

	/// Moves the slice of every slice view (of those showing `data`, when given) so that its centre
	/// is `point`, keeping orientation and size, except the view `exclude` (a `GUI::View` or its
	/// `GlView`). The move is immediate: the display has no animations, so `animate` changes nothing.
	void centerSliceViewsAt(DisplayWidgetMultiAdapter display, const Eigen::Vector3d& point, const void* exclude,
							bool animate = false, const Data* data = nullptr);

	/// The common point of the planes of the first three slice views; none with fewer than three
	/// slice views or when the planes do not meet in one point.
	std::optional<Eigen::Vector3d> getIntersection(DisplayWidgetMultiAdapter display);
}
