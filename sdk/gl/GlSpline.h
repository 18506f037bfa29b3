#pragma once
// A smooth curve through its control points (the platform `Spline`), open or closed.

#include "sdk/gl/GlPointBasedAnnotation.h"
#include "sdk/lib/geometry/Spline.h"

namespace Quorvane
{
	class GlSpline : public GlPointBasedAnnotation
	{
	public:
		GlSpline() = default;
		explicit GlSpline(std::vector<Eigen::Vector3d> points, bool closed = false);
		explicit GlSpline(const Spline& spline);

		bool isClosed() const { return m_closed; }
		void setClosed(bool closed) { m_closed = closed; }
		/// The curve through the control points, in object coordinates.
		Spline spline() const { return Spline(points(), m_closed); }
		/// Points along the curve, `perSegment` per segment, the end point included for open curves
		/// (a closed curve does not repeat its first point). The control points when there are
		/// fewer than two.
		std::vector<Eigen::Vector3d> curvePoints(int perSegment = 16) const;

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlSpline"; }

	private:
		bool m_closed = false;
	};
}
