/*
 * Holds the control points of a shape and signals each accepted edit after storing it, so
 * listeners read the new list.
 */
#include "sdk/gl/GlPointBasedAnnotation.h"

namespace Quorvane
{
	GlPointBasedAnnotation::GlPointBasedAnnotation(std::vector<Eigen::Vector3d> points)
		: m_points(std::move(points))
	{
	}

	void GlPointBasedAnnotation::setPoints(std::vector<Eigen::Vector3d> points)
	{
		// A negative maximum means no limit. With a maximum of 1, a list of three points is cut to
		// its first.
		if (maxPoints() >= 0 && int(points.size()) > maxPoints())
			points.resize(size_t(maxPoints()));
		m_points = std::move(points);
		pointsChanged.emitSignal(this);
	}

	bool GlPointBasedAnnotation::setPoint(int index, const Eigen::Vector3d& point)
	{
		if (index < 0 || index >= numberOfPoints())
			return false;
		m_points[size_t(index)] = point;
		pointsChanged.emitSignal(this);
		return true;
	}

	bool GlPointBasedAnnotation::addPoint(const Eigen::Vector3d& point)
	{
		if (maxPoints() >= 0 && numberOfPoints() >= maxPoints())
			return false;
		m_points.push_back(point);
		pointsChanged.emitSignal(this);
		return true;
	}

	Eigen::AlignedBox3d GlPointBasedAnnotation::bounds() const
	{
		// The box starts empty and stays so without points. Points are transformed one by one,
		// because transforming a finished local box would give looser bounds under rotation.
		Eigen::AlignedBox3d box;
		for (const Eigen::Vector3d& p : m_points)
			box.extend(toWorld(p));
		return box;
	}

	std::vector<Eigen::Vector3f> GlPointBasedAnnotation::pointsAsFloat() const
	{
		std::vector<Eigen::Vector3f> result;
		result.reserve(m_points.size());
		for (const Eigen::Vector3d& p : m_points)
			result.push_back(p.cast<float>());
		return result;
	}
}
