#pragma once
// An annotation defined by a list of control points (object coordinates), which the user may move
// with a `PointBasedAnnotationManipulator`.

#include "sdk/gl/GlAnnotation.h"

#include <vector>

namespace Quorvane
{
	class GlPointBasedAnnotation : public GlAnnotation
	{
	public:
		GlPointBasedAnnotation() = default;
		explicit GlPointBasedAnnotation(std::vector<Eigen::Vector3d> points);

		const std::vector<Eigen::Vector3d>& points() const { return m_points; }
		/// Replaces the points; kept to `maxPoints` when the shape has a fixed count.
		virtual void setPoints(std::vector<Eigen::Vector3d> points);
		/// Replaces point `index`; false outside the list.
		bool setPoint(int index, const Eigen::Vector3d& point);
		/// Appends a point; false when the shape has all its points.
		bool addPoint(const Eigen::Vector3d& point);
		int numberOfPoints() const { return int(m_points.size()); }
		/// The number of points of the shape; −1 for any number.
		virtual int maxPoints() const { return -1; }

		/// Bounds of the world positions of the points.
		Eigen::AlignedBox3d bounds() const override;

		/// Emitted after the points changed.
		Signal<const GlPointBasedAnnotation*> pointsChanged;

	protected:
		std::vector<Eigen::Vector3f> pointsAsFloat() const;

	private:
		std::vector<Eigen::Vector3d> m_points;
	};
}
