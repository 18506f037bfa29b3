#pragma once
// A curve through control points (uniform Catmull-Rom), open or closed. The spline coordinate u
// runs from 0 at the first point to 1 at the end of the last segment, each segment taking an
// equal share; a closed spline has one more segment, from the last point back to the first.
// Lengths come from a table of chords, 32 per segment, rebuilt whenever the points change.

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane
{
	class Spline
	{
	public:
		Spline() = default;
		explicit Spline(std::vector<Eigen::Vector3d> points, bool closed = false);

		void setPoints(std::vector<Eigen::Vector3d> points);
		const std::vector<Eigen::Vector3d>& points() const { return m_points; }
		/// Inserts a point before index `position`; −1 (or any position past the end) appends.
		void addPoint(const Eigen::Vector3d& point, int position = -1);
		void setClosed(bool closed);
		bool isClosed() const { return m_closed; }

		/// Number of curve segments: points − 1 when open, points when closed (0 below two points).
		int segmentCount() const;
		/// The point at spline coordinate u (clamped to [0, 1]); the origin without points.
		Eigen::Vector3d evaluate(double u) const;
		/// Length of the curve between two spline coordinates (clamped to [0, 1]).
		double getCurveLength(double u0 = 0.0, double u1 = 1.0) const;
		/// The spline coordinate at arc length `length` from the start (clamped to the curve).
		double arcLengthToSplineCoord(double length) const;
		/// `count` points at equal arc-length steps from the start to the end of the curve (one
		/// point: the start; none for a count below 1 or without points). Arc lengths come from the
		/// chord table, whose precision the tolerance cannot improve on; it is accepted for callers.
		std::vector<Eigen::Vector3d> getUniformSamples(int count, double tolerance = 1e-10) const;

		/// `perSegment` points along each segment, starting at its first control point; an open
		/// spline ends with its last point. The control points themselves below two points.
		std::vector<Eigen::Vector3d> curvePoints(int perSegment) const;

		/// A closed spline through every `skipFactor`-th of this spline's points (a traced closed
		/// outline; a last point that repeats the first is dropped). With `refine`, a skipped point
		/// lying farther than half the mean point spacing from the curve is taken back, until none
		/// does. Null when fewer than three points remain.
		std::unique_ptr<Spline> getApproximateClosedSpline(int skipFactor, bool refine) const;

		/// Rasterises the closed curve into a width × height row-major buffer: pixels whose centre
		/// lies inside (even-odd rule) get `inside`, the others `outside`. The points are frame-local:
		/// millimetres in x and y with the origin at the frame's centre, so pixel (i, j) lies at
		/// ((i − (width − 1)/2)·sx, (j − (height − 1)/2)·sy). With `polyline` the points are joined
		/// by straight segments, else by the spline. Nothing is written below three points.
		void convertToLabelMap(std::uint8_t* pixels, int width, int height, const Eigen::Vector3d& spacing,
							   std::uint8_t inside, std::uint8_t outside, bool polyline) const;

		/// The pixels that convertToLabelMap marks inside, kept only over a box of the grid that
		/// holds them all: 1 inside, 0 outside. Empty where convertToLabelMap writes nothing.
		struct InsideRaster
		{
			int x0 = 0, y0 = 0;		  ///< grid pixel of the box's first element
			int width = 0, height = 0; ///< size of the box
			std::vector<std::uint8_t> pixels;
		};
		/// Time and memory grow with the box and the curve, not with the grid.
		InsideRaster rasteriseInside(int width, int height, const Eigen::Vector3d& spacing, bool polyline) const;

	private:
		/// Control point `index`, wrapped around when closed and mirrored beyond the ends when open.
		Eigen::Vector3d controlPoint(int index) const;
		/// Arc length from the start to spline coordinate u.
		double lengthAt(double u) const;
		void rebuildLengthTable();

		std::vector<Eigen::Vector3d> m_points;
		bool m_closed = false;
		/// Arc length at u = k / (samples − 1), k = 0 … samples − 1.
		std::vector<double> m_lengths;
	};
}
