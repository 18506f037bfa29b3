#pragma once
// Reference shapes fitted to the pixels of one label of a 2D label frame: a line or an ellipse,
// each with its own local frame and the range that the fitted points occupy in it.
//
// Local coordinates: x runs along the reference (position along the line in mm, or the
// parametric angle on the ellipse in radians), y is the signed distance from the reference, z is
// world z (line) or 0 (ellipse). Fits use the world x and y of the points only.

#include "sdk/lib/geometry/Ellipse2D.h"

#include <Eigen/Core>

#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::Seg
{
	/// World x and y of every pixel of `frame` equal to `label`, row by row.
	std::vector<Eigen::Vector2d> extractLabelPoints(const SharedImage* frame, unsigned char label);

	class ReferenceShape
	{
	public:
		virtual Eigen::Vector3d worldToLocal(const Eigen::Vector3d& world) const = 0;
		virtual Eigen::Vector3d localToWorld(const Eigen::Vector3d& local) const = 0;
		virtual bool is2D() const { return true; }

		bool isOk() const { return m_ok; }
		/// Why the fit is not ok, for messages ("no line fits its pixels"); empty while it is ok.
		const std::string& failure() const { return m_failure; }
		double lowerBound(int i) const { return m_lower[i]; }
		double upperBound(int i) const { return m_upper[i]; }
		std::pair<double, double> range(int i) const { return {m_lower[i], m_upper[i]}; }

		/// Bounds of the points in local coordinates; not ok when empty or without extent along x.
		void computeBounds(const std::vector<Eigen::Vector2d>& points);
		/// Trims the range of local coordinate i by `margin` at both ends (a negative margin widens
		/// it); a margin of half the range or more collapses it to its midpoint.
		void addMargin(double margin, int i);

	protected:
		/// Clears the ok flag and records why.
		void fail(std::string reason);

		ReferenceShape() = default;
		ReferenceShape(const ReferenceShape&) = default;
		ReferenceShape& operator=(const ReferenceShape&) = default;
		~ReferenceShape() = default;

		Eigen::Vector3d m_lower = Eigen::Vector3d::Zero();
		Eigen::Vector3d m_upper = Eigen::Vector3d::Zero();
		bool m_ok = true;
		std::string m_failure;
	};

	/// A reference whose local frame is an affine transform of the world.
	class LinearReferenceShape : public ReferenceShape
	{
	public:
		Eigen::Vector3d worldToLocal(const Eigen::Vector3d& world) const override;
		Eigen::Vector3d localToWorld(const Eigen::Vector3d& local) const override;

		const Eigen::Vector3d& origin() const { return m_origin; }
		const Eigen::Matrix4d& worldToLocalMatrix() const { return m_worldToLocal; }
		const Eigen::Matrix4d& localToWorldMatrix() const { return m_localToWorld; }
		void setWorldToLocalMatrix(const Eigen::Matrix4d& m);
		void setLocalToWorldMatrix(const Eigen::Matrix4d& m);

	protected:
		Eigen::Vector3d m_origin = Eigen::Vector3d::Zero();
		Eigen::Matrix4d m_worldToLocal = Eigen::Matrix4d::Identity();
		Eigen::Matrix4d m_localToWorld = Eigen::Matrix4d::Identity();
	};

	/// A straight line fitted by total least squares.
	class Line2DReferenceShape : public LinearReferenceShape
	{
	public:
		Line2DReferenceShape(const SharedImage* frame, unsigned char label);
		explicit Line2DReferenceShape(const std::vector<Eigen::Vector2d>& points);

		void createFromPoints(const std::vector<Eigen::Vector2d>& points);
	};

	/// An ellipse fitted to the points; local x is the parametric angle of the nearest boundary
	/// point, local y the signed distance from the boundary (positive outside).
	class EllipseReferenceShape : public ReferenceShape
	{
	public:
		EllipseReferenceShape();
		EllipseReferenceShape(const SharedImage* frame, unsigned char label);
		explicit EllipseReferenceShape(const std::vector<Eigen::Vector2d>& points);

		void createFromPoints(const std::vector<Eigen::Vector2d>& points);
		const Geometry::Ellipse2D& ellipse() const { return m_ellipse; }

		Eigen::Vector3d worldToLocal(const Eigen::Vector3d& world) const override;
		Eigen::Vector3d localToWorld(const Eigen::Vector3d& local) const override;

	private:
		Geometry::Ellipse2D m_ellipse;
	};
}
