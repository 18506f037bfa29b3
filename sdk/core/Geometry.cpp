/*
 * Clips a line or segment against an axis-aligned box, and builds and applies 4x4 transforms.
 * Clipping works on the line parameter t: each axis narrows one range, and points are computed
 * from what remains. A matrix from eulerToMat has the bottom row that transformPointAffine
 * assumes.
 */
#include "sdk/core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace Quorvane::Geometry
{
	Intersection intersection(const AlignedBox& box, const LineBase& line)
	{
		if (box.isEmpty())
			return std::monostate{};
		const Eigen::Vector3d p = line.point();
		const Eigen::Vector3d d = line.direction();
		// Exact test. A zero direction would skip each axis below and leave an unbounded line with
		// infinite limits.
		if (d.isZero(0.0))
		{
			if (box.contains(p))
				return p;
			return std::monostate{};
		}

		// Slab method: intersect the parameter ranges t of p + t·d that lie within each pair of faces.
		const double infinity = std::numeric_limits<double>::infinity();
		double tMin = line.isBounded() ? 0.0 : -infinity;
		double tMax = line.isBounded() ? 1.0 : infinity;
		for (int axis = 0; axis < 3; ++axis)
		{
			// Parallel to these faces: dividing would give infinity or 0/0, so the axis either
			// rejects the line or leaves the range alone.
			if (d[axis] == 0.0)
			{
				if (p[axis] < box.min()[axis] || p[axis] > box.max()[axis])
					return std::monostate{};
				continue;
			}
			// For faces at 0 and 10, a segment from -5 to 15 gives t0 = 5/20 = 0.25 and t1 = 15/20
			// = 0.75.
			double t0 = (box.min()[axis] - p[axis]) / d[axis];
			double t1 = (box.max()[axis] - p[axis]) / d[axis];
			if (t0 > t1)
				std::swap(t0, t1);
			tMin = std::max(tMin, t0);
			tMax = std::min(tMax, t1);
			if (tMin > tMax)
				return std::monostate{};
		}
		Eigen::Vector3d entry = p + tMin * d;
		if (tMin == tMax)
			return entry;
		return LineSegment(entry, p + tMax * d);
	}
}

namespace Quorvane::Math
{
	Eigen::Vector3d transformPointAffine(const Eigen::Matrix4d& matrix, const Eigen::Vector3d& point)
	{
		return matrix.topLeftCorner<3, 3>() * point + matrix.topRightCorner<3, 1>();
	}
}

namespace Quorvane::Pose
{
	Eigen::Matrix4d eulerToMat(const Eigen::Vector3d& translation, const Eigen::Vector3d& anglesDegrees)
	{
		const Eigen::Vector3d a = anglesDegrees * (std::numbers::pi / 180.0);
		Eigen::Matrix3d rotation = (Eigen::AngleAxisd(a.z(), Eigen::Vector3d::UnitZ()) *
									Eigen::AngleAxisd(a.y(), Eigen::Vector3d::UnitY()) *
									Eigen::AngleAxisd(a.x(), Eigen::Vector3d::UnitX()))
									   .toRotationMatrix();
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = rotation;
		m.topRightCorner<3, 1>() = translation;
		return m;
	}
}
