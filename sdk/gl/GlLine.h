#pragma once
// A straight line segment between two points.

#include "sdk/gl/GlPointBasedAnnotation.h"

namespace Quorvane
{
	class GlLine : public GlPointBasedAnnotation
	{
	public:
		GlLine() = default;
		GlLine(const Eigen::Vector3d& from, const Eigen::Vector3d& to);

		void setPoints(const Eigen::Vector3d& from, const Eigen::Vector3d& to) { GlPointBasedAnnotation::setPoints({from, to}); }
		using GlPointBasedAnnotation::setPoints;
		int maxPoints() const override { return 2; }
		/// Length in world millimetres; 0 until both points are set.
		double length() const;

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlLine"; }
	};
}
