#pragma once
// A closed spline whose curve can be read as a dense list of points along the loop.

#include "sdk/gl/GlSpline.h"

namespace Quorvane
{
	class GlLoop : public GlSpline
	{
	public:
		GlLoop() { setClosed(true); }
		explicit GlLoop(std::vector<Eigen::Vector3d> points)
			: GlSpline(std::move(points), true)
		{
		}

		/// Points along the closed curve, 16 per segment, the first not repeated at the end.
		std::vector<Eigen::Vector3d> internalPoints() const { return curvePoints(16); }
		std::string typeName() const override { return "GlLoop"; }
	};
}
