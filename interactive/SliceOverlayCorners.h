#pragma once
// The rectangle the slice overlays draw: the four world corners of a slice view's current slice,
// uploaded as the drawn positions and again as the world positions handed to the fragment stage,
// with an empty per-vertex value, ready for a triangle fan.

#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/VertexBuffer.h"

#include <span>
#include <vector>

namespace Quorvane::SliceOverlay
{
	/// `T` is the element type uploaded: float or double.
	template <typename T>
	void uploadCorners(GL::VertexBuffer& buffer, const GlSliceView& view)
	{
		using Point = Eigen::Matrix<T, 3, 1>;
		std::vector<Point> corners;
		for (int i = 0; i < 4; ++i)
			corners.push_back(view.slice().slice().corner(i).template cast<T>());
		buffer.setData(std::span<const Point>(corners), std::span<const Point>(corners), std::span<const float>());
	}
}
