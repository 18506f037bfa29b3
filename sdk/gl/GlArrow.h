#pragma once
// An arrow from its first point (tail) to its second (tip), the head drawn as two strokes in the
// screen plane, a fixed fraction of the arrow's length.

#include "sdk/gl/GlPointBasedAnnotation.h"

namespace Quorvane
{
	class GlArrow : public GlPointBasedAnnotation
	{
	public:
		GlArrow() = default;
		GlArrow(const Eigen::Vector3d& tail, const Eigen::Vector3d& tip)
			: GlPointBasedAnnotation({tail, tip})
		{
		}

		int maxPoints() const override { return 2; }
		/// Length of the head strokes relative to the arrow's length.
		double headFraction() const { return m_headFraction; }
		void setHeadFraction(double fraction) { m_headFraction = fraction; }

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlArrow"; }

	private:
		double m_headFraction = 0.2;
	};
}
