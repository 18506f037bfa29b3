#pragma once
// Geometric primitives in 3D (double precision): axis-aligned boxes, lines and line segments,
// and the part of a line that lies inside a box.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <variant>

namespace Quorvane::Geometry
{
	/// A closed axis-aligned box; empty by default, grown by `extend`.
	class AlignedBox
	{
	public:
		AlignedBox() = default;
		/// The box spanned by two opposite corners (in any order).
		AlignedBox(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
			: m_box(a.cwiseMin(b), a.cwiseMax(b))
		{
		}

		bool isEmpty() const { return m_box.isEmpty(); }
		const Eigen::Vector3d& min() const { return m_box.min(); }
		const Eigen::Vector3d& max() const { return m_box.max(); }
		/// Edge lengths; zero for an empty box.
		Eigen::Vector3d extent() const { return isEmpty() ? Eigen::Vector3d::Zero().eval() : m_box.sizes().eval(); }
		Eigen::Vector3d center() const { return m_box.center(); }
		/// Whether the point lies inside or on the border.
		bool contains(const Eigen::Vector3d& p) const { return m_box.contains(p); }

		AlignedBox& extend(const Eigen::Vector3d& p)
		{
			m_box.extend(p);
			return *this;
		}
		AlignedBox& extend(const AlignedBox& other)
		{
			if (!other.isEmpty())
				m_box.extend(other.m_box);
			return *this;
		}

	private:
		Eigen::AlignedBox3d m_box;
	};

	/// What lines and segments have in common: a point and a direction.
	class LineBase
	{
	public:
		virtual ~LineBase() = default;
		/// The line's given point: the start of a segment.
		virtual Eigen::Vector3d point() const = 0;
		/// The direction; for a segment, end minus start (so its length is the segment's).
		virtual Eigen::Vector3d direction() const = 0;
		/// Whether the points are limited to point() + t · direction() with t in [0, 1].
		virtual bool isBounded() const = 0;
		virtual std::unique_ptr<LineBase> clone() const = 0;

	protected:
		LineBase() = default;
		LineBase(const LineBase&) = default;
		LineBase& operator=(const LineBase&) = default;
	};

	/// An unbounded line through a point.
	class Line : public LineBase
	{
	public:
		Line(const Eigen::Vector3d& point, const Eigen::Vector3d& direction)
			: m_point(point)
			, m_direction(direction)
		{
		}

		Eigen::Vector3d point() const override { return m_point; }
		Eigen::Vector3d direction() const override { return m_direction; }
		bool isBounded() const override { return false; }
		std::unique_ptr<LineBase> clone() const override { return std::make_unique<Line>(*this); }

	private:
		Eigen::Vector3d m_point;
		Eigen::Vector3d m_direction;
	};

	class LineSegment : public LineBase
	{
	public:
		LineSegment(const Eigen::Vector3d& start, const Eigen::Vector3d& end)
			: m_start(start)
			, m_end(end)
		{
		}

		const Eigen::Vector3d& start() const { return m_start; }
		const Eigen::Vector3d& end() const { return m_end; }
		double length() const { return (m_end - m_start).norm(); }

		Eigen::Vector3d point() const override { return m_start; }
		Eigen::Vector3d direction() const override { return m_end - m_start; }
		bool isBounded() const override { return true; }
		std::unique_ptr<LineBase> clone() const override { return std::make_unique<LineSegment>(*this); }

	private:
		Eigen::Vector3d m_start;
		Eigen::Vector3d m_end;
	};

	/// The part of a line inside a box: a segment, a single touching point, or nothing.
	using Intersection = std::variant<std::monostate, LineSegment, Eigen::Vector3d>;

	/// The part of `line` (a `Line` or a `LineSegment`) inside the closed `box`. A segment result
	/// runs in the line's direction, so its start is where the line enters the box. A line with a
	/// zero direction is treated as its single point.
	Intersection intersection(const AlignedBox& box, const LineBase& line);
}

namespace Quorvane::Math
{
	/// `matrix` applied to `point` as an affine transform (the bottom row is taken as 0 0 0 1).
	Eigen::Vector3d transformPointAffine(const Eigen::Matrix4d& matrix, const Eigen::Vector3d& point);
}

namespace Quorvane::Pose
{
	/// The rigid transform that rotates by `anglesDegrees` and then translates by `translation`.
	/// The angles are in degrees about the fixed x, y and z axes, applied in that order:
	/// R = Rz(z) · Ry(y) · Rx(x); positive angles turn counter-clockwise looking down the axis.
	Eigen::Matrix4d eulerToMat(const Eigen::Vector3d& translation, const Eigen::Vector3d& anglesDegrees);
}
