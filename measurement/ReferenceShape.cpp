/*
 * Fits a line or an ellipse to the pixels of a label or to a given point list, and converts points
 * between world and the shape's local frame. createFromPoints resets the ok state, fits, stores
 * the frame and only then calls computeBounds, which goes through the virtual worldToLocal and so
 * needs that frame in place. A failure at any step clears the ok flag and records a reason, while
 * the frame and bounds set up to that point stay as they are.
 */
#include "measurement/ReferenceShape.h"

#include "sdk/core/Geometry.h"
#include "sdk/core/Log.h"
#include "sdk/lib/geometry/Fitting.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/LU>

#include <cmath>
#include <utility>

namespace Quorvane::Seg
{
	namespace
	{
		// Held until a fit succeeds. Both axes are non-zero, so the divisions by a and b in the
		// conversions stay finite.
		const Geometry::Ellipse2D DefaultEllipse(Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(1.0, 0.0), 0.32);
	}

	std::vector<Eigen::Vector2d> extractLabelPoints(const SharedImage* frame, unsigned char label)
	{
		std::vector<Eigen::Vector2d> points;
		// A null frame, or one whose pixels are not unsigned char, gives an empty list, which
		// createFromPoints reports as a label without pixels.
		const auto* pixels = frame ? dynamic_cast<const TypedImage<unsigned char>*>(frame->mem()) : nullptr;
		if (!pixels)
			return points;
		for (int j = 0; j < pixels->height(); ++j)
			for (int i = 0; i < pixels->width(); ++i)
				if (pixels->at(i, j) == label)
				{
					const Eigen::Vector3d world = frame->pixelToWorld(Eigen::Vector3d(i, j, 0.0));
					points.emplace_back(world.x(), world.y());
				}
		return points;
	}

	void ReferenceShape::fail(std::string reason)
	{
		m_ok = false;
		m_failure = std::move(reason);
	}

	void ReferenceShape::computeBounds(const std::vector<Eigen::Vector2d>& points)
	{
		if (points.empty())
		{
			QV_LOG(Log::Warning, "ReferenceShape", "Got an empty list of points");
			fail("it has no pixels");
			return;
		}
		// Starting from the first point instead of zero keeps the local origin out of the range of
		// a shape that lies far from it.
		m_lower = m_upper = worldToLocal(Eigen::Vector3d(points[0].x(), points[0].y(), 0.0));
		for (size_t i = 1; i < points.size(); ++i)
		{
			const Eigen::Vector3d local = worldToLocal(Eigen::Vector3d(points[i].x(), points[i].y(), 0.0));
			m_lower = m_lower.cwiseMin(local);
			m_upper = m_upper.cwiseMax(local);
		}
		// The negated comparison also fails NaN bounds. A single point, or points that share one
		// local x, ends here too.
		if (!(m_lower[0] < m_upper[0]))
		{
			QV_LOG(Log::Warning, "ReferenceShape", "Fitted an empty reference shape");
			fail("its pixels span no length along the fitted shape");
		}
	}

	void ReferenceShape::addMargin(double margin, int i)
	{
		// Without this branch a large margin would push lower past upper: 0 to 10 trimmed by 6
		// would become 6 to 4, where it now becomes 5 to 5. A margin of 2 gives 2 to 8.
		if (m_upper[i] - m_lower[i] <= 2.0 * margin)
			m_lower[i] = m_upper[i] = 0.5 * (m_lower[i] + m_upper[i]);
		else
		{
			m_lower[i] += margin;
			m_upper[i] -= margin;
		}
	}

	Eigen::Vector3d LinearReferenceShape::worldToLocal(const Eigen::Vector3d& world) const
	{
		return Math::transformPointAffine(m_worldToLocal, world);
	}

	Eigen::Vector3d LinearReferenceShape::localToWorld(const Eigen::Vector3d& local) const
	{
		return Math::transformPointAffine(m_localToWorld, local);
	}

	void LinearReferenceShape::setWorldToLocalMatrix(const Eigen::Matrix4d& m)
	{
		// Each direction of the conversion reads its own matrix, so both are set together; m must
		// be invertible. m_origin is not updated from it.
		m_worldToLocal = m;
		m_localToWorld = m.inverse();
	}

	void LinearReferenceShape::setLocalToWorldMatrix(const Eigen::Matrix4d& m)
	{
		m_localToWorld = m;
		m_worldToLocal = m.inverse();
	}

	Line2DReferenceShape::Line2DReferenceShape(const SharedImage* frame, unsigned char label)
	{
		createFromPoints(extractLabelPoints(frame, label));
	}

	Line2DReferenceShape::Line2DReferenceShape(const std::vector<Eigen::Vector2d>& points)
	{
		createFromPoints(points);
	}

	void Line2DReferenceShape::createFromPoints(const std::vector<Eigen::Vector2d>& points)
	{
		m_ok = true;
		m_failure.clear();
		if (points.empty())
		{
			QV_LOG(Log::Warning, "Line2DReferenceShape", "Got an empty list of points for fitting the reference");
			fail("it has no pixels in the frame");
			return;
		}
		Eigen::Vector3d line;
		// A line without a normal (a = b = 0) cannot carry a frame either.
		if (Geometry::fitLine(points, &line, nullptr) != 0 || !line.allFinite() || line.head<2>().isZero(0.0))
		{
			QV_LOG(Log::Warning, "Line2DReferenceShape", "Line fitting failed");
			fail("no line fits its pixels");
			return;
		}
		const double a = line[0], b = line[1], c = line[2];
		// The line is a·x + b·y + c = 0, and dividing by the larger coefficient avoids a near-zero
		// divisor. For 2y − 6 = 0 the origin is (0, 3), u is (1, 0) and the normal (0, 1), so
		// world (4, 5) becomes local (4, 2).
		m_origin = std::abs(a) > std::abs(b) ? Eigen::Vector3d(-c / a, 0.0, 0.0) : Eigen::Vector3d(0.0, -c / b, 0.0);
		const double n = std::sqrt(a * a + b * b);
		const Eigen::Vector2d u(b / n, -a / n);
		const Eigen::Vector2d normal(a / n, b / n);
		const Eigen::Vector2d o = m_origin.head<2>();
		Eigen::Matrix4d m;
		// The rows are u, the normal and world z, with the translation that sends the origin to
		// zero. u and the normal are perpendicular unit vectors, so distances keep their world
		// scale.
		m << u.x(), u.y(), 0.0, -u.dot(o), normal.x(), normal.y(), 0.0, -normal.dot(o), 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0,
			1.0;
		setWorldToLocalMatrix(m);
		computeBounds(points);
	}

	EllipseReferenceShape::EllipseReferenceShape()
		: m_ellipse(DefaultEllipse)
	{
	}

	EllipseReferenceShape::EllipseReferenceShape(const SharedImage* frame, unsigned char label)
		: m_ellipse(DefaultEllipse)
	{
		createFromPoints(extractLabelPoints(frame, label));
	}

	EllipseReferenceShape::EllipseReferenceShape(const std::vector<Eigen::Vector2d>& points)
		: m_ellipse(DefaultEllipse)
	{
		createFromPoints(points);
	}

	void EllipseReferenceShape::createFromPoints(const std::vector<Eigen::Vector2d>& points)
	{
		m_ok = true;
		m_failure.clear();
		if (points.empty())
		{
			QV_LOG(Log::Warning, "EllipseReferenceShape", "Got an empty list of points for fitting the reference");
			fail("it has no pixels in the frame");
			return;
		}
		const auto fitted = Geometry::fitEllipse(points);
		if (!fitted)
		{
			QV_LOG(Log::Warning, "EllipseReferenceShape", "Failed to fit ellipse");
			fail("no ellipse fits its pixels");
			return;
		}
		// The sign of the major semi-axis is free: point it towards the points' mean, so that the
		// parametric angles of an arc run round 0 and do not wrap at ±π.
		Eigen::Vector2d mean = Eigen::Vector2d::Zero();
		for (const auto& p : points)
			mean += p;
		mean /= double(points.size());
		Eigen::Vector2d major = fitted->majorSemiAxis();
		if ((mean - fitted->center()).dot(major) < 0.0)
			major = -major;
		m_ellipse = Geometry::Ellipse2D(fitted->center(), major, fitted->minorLength());
		computeBounds(points);
	}

	Eigen::Vector3d EllipseReferenceShape::worldToLocal(const Eigen::Vector3d& p) const
	{
		const double a = m_ellipse.majorLength();
		const double b = m_ellipse.minorLength();
		const double theta = std::atan2(m_ellipse.majorSemiAxis().y(), m_ellipse.majorSemiAxis().x());
		const Eigen::Vector2d d(p.x() - m_ellipse.center().x(), p.y() - m_ellipse.center().y());
		const Eigen::Vector2d q(std::cos(theta) * d.x() + std::sin(theta) * d.y(),
								-std::sin(theta) * d.x() + std::cos(theta) * d.y());
		const Geometry::Ellipse2D aligned(Eigen::Vector2d::Zero(), Eigen::Vector2d(a, 0.0), b);
		const Eigen::Vector2d boundary = aligned.closestPointOnBoundary(q);
		// Dividing by the semi-axes gives the parametric angle, which in general differs from the
		// polar angle when a and b differ. With a = 2 and b = 1, q = (0, 3) has its nearest
		// boundary point at (0, 1), so t = π/2, the normal is (0, 1) and local y is 2.
		const double t = std::atan2(boundary.y() / b, boundary.x() / a);
		const Eigen::Vector2d normal = Eigen::Vector2d(std::cos(t) / a, std::sin(t) / b).normalized();
		return Eigen::Vector3d(t, normal.dot(q - boundary), 0.0);
	}

	Eigen::Vector3d EllipseReferenceShape::localToWorld(const Eigen::Vector3d& local) const
	{
		const double a = m_ellipse.majorLength();
		const double b = m_ellipse.minorLength();
		const double theta = std::atan2(m_ellipse.majorSemiAxis().y(), m_ellipse.majorSemiAxis().x());
		const double t = local.x();
		const Eigen::Vector2d boundary(a * std::cos(t), b * std::sin(t));
		const Eigen::Vector2d normal = Eigen::Vector2d(std::cos(t) / a, std::sin(t) / b).normalized();
		// Undoes worldToLocal by stepping local y along the same outward normal: t = π/2 and y = 2
		// lead back to q = (0, 3). Local z is ignored.
		const Eigen::Vector2d q = boundary + local.y() * normal;
		return Eigen::Vector3d(m_ellipse.center().x() + std::cos(theta) * q.x() - std::sin(theta) * q.y(),
							   m_ellipse.center().y() + std::sin(theta) * q.x() + std::cos(theta) * q.y(), 0.0);
	}
}
