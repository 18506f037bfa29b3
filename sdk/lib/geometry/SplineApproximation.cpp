// Dense sampling, closed-spline approximation of traced outlines and rasterisation of closed
// curves into label buffers.

#include "sdk/lib/geometry/Spline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		/// Samples per segment used to turn a spline into a polygon for distance tests and filling.
		constexpr int polygonSamples = 16;

		/// Distance from `p` to the segment [a, b] in the x-y plane.
		double segmentDistance(const Eigen::Vector2d& p, const Eigen::Vector2d& a, const Eigen::Vector2d& b)
		{
			const Eigen::Vector2d ab = b - a;
			const double lengthSquared = ab.squaredNorm();
			// A segment of zero length has no direction to project on, so the distance is taken to
			// a.
			const double t = lengthSquared > 0.0 ? std::clamp((p - a).dot(ab) / lengthSquared, 0.0, 1.0) : 0.0;
			return (a + t * ab - p).norm();
		}

		/// Distance from `p` to the open polyline `line` in the x-y plane.
		double polylineDistance(const Eigen::Vector2d& p, const std::vector<Eigen::Vector3d>& line)
		{
			double best = std::numeric_limits<double>::infinity();
			for (size_t i = 0; i + 1 < line.size(); ++i)
				best = std::min(best, segmentDistance(p, line[i].head<2>(), line[i + 1].head<2>()));
			return best;
		}

		/// Catmull-Rom samples of the closed curve through `points` between control points
		/// `from` and `to` (indices into `points`, wrapping), both ends included.
		std::vector<Eigen::Vector3d> closedPiece(const std::vector<Eigen::Vector3d>& points, size_t from, size_t to)
		{
			const size_t n = points.size();
			// Wraps indices on both sides, since the caller below asks for one point before the
			// piece and up to two after it.
			auto at = [&](long long i) { return points[size_t(((i % (long long)n) + (long long)n) % (long long)n)]; };
			std::vector<Eigen::Vector3d> samples;
			// When `to` does not lie after `from`, the piece runs on through the wrap. With 5
			// points, 4 to 0 gives last = 5, a single segment; equal indices give the whole loop.
			const long long last = to > from ? (long long)to : (long long)(to + n);
			for (long long s = (long long)from; s < last; ++s)
			{
				const Eigen::Vector3d p0 = at(s - 1), p1 = at(s), p2 = at(s + 1), p3 = at(s + 2);
				for (int k = 0; k < polygonSamples; ++k)
				{
					const double t = double(k) / polygonSamples;
					samples.push_back(0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
											 (3.0 * p1 - p0 - 3.0 * p2 + p3) * t * t * t));
				}
			}
			// Each segment contributes its start but not its end, so the end of the last one is
			// added here.
			samples.push_back(at(last));
			return samples;
		}
	}

	std::vector<Eigen::Vector3d> Spline::curvePoints(int perSegment) const
	{
		const int segments = segmentCount();
		if (segments == 0 || perSegment < 1)
			return m_points;
		std::vector<Eigen::Vector3d> samples;
		samples.reserve(size_t(segments) * size_t(perSegment) + 1);
		for (int s = 0; s < segments; ++s)
			for (int k = 0; k < perSegment; ++k)
				samples.push_back(evaluate((s + double(k) / perSegment) / segments));
		// The loop stops one step short of the end. A closed curve needs no such point, as its end
		// is its first sample again.
		if (!m_closed)
			samples.push_back(m_points.back());
		return samples;
	}

	std::unique_ptr<Spline> Spline::getApproximateClosedSpline(int skipFactor, bool refine) const
	{
		std::vector<Eigen::Vector3d> traced = m_points;
		// A repeated end point would add a zero-length step to the loop and distort the curve
		// there.
		if (traced.size() > 1 && traced.front() == traced.back())
			traced.pop_back();
		const size_t n = traced.size();
		const size_t step = size_t(std::max(1, skipFactor));
		if (n < 3)
			return nullptr;

		std::vector<bool> kept(n, false);
		for (size_t i = 0; i < n; i += step)
			kept[i] = true;

		if (refine && step > 1)
		{
			double perimeter = 0.0;
			for (size_t i = 0; i < n; ++i)
				perimeter += (traced[(i + 1) % n] - traced[i]).head<2>().norm();
			// Half the mean x-y step between traced points: 100 points around a perimeter of 200
			// give a tolerance of 1.
			const double tolerance = 0.5 * perimeter / double(n);
			// Every pass rebuilds the curve from the points kept so far, because a new control
			// point also bends the neighbouring segments. A pass that sets `changed` keeps at
			// least one skipped point more, so the loop ends.
			for (bool changed = true; changed;)
			{
				changed = false;
				std::vector<size_t> controls;
				std::vector<Eigen::Vector3d> controlPoints;
				for (size_t i = 0; i < n; ++i)
					if (kept[i])
					{
						controls.push_back(i);
						controlPoints.push_back(traced[i]);
					}
				// Refinement needs three controls to start from; with fewer, the count check at
				// the end returns null.
				if (controls.size() < 3)
					break;
				for (size_t c = 0; c < controls.size(); ++c)
				{
					const size_t a = controls[c];
					const size_t b = controls[(c + 1) % controls.size()];
					// Adding n before subtracting keeps the unsigned value from wrapping below
					// zero: with n = 10, a = 8 and b = 0 the gap is 2, so only point 9 was
					// skipped.
					const size_t gap = (b + n - a) % n;
					if (gap < 2)
						continue;
					const auto curve = closedPiece(controlPoints, c, (c + 1) % controls.size());
					double worst = 0.0;
					for (size_t k = 1; k < gap; ++k)
						worst = std::max(worst, polylineDistance(traced[(a + k) % n].head<2>(), curve));
					if (worst > tolerance)
					{
						// The point halfway along the gap is taken back, not the farthest one. As
						// the gap is at least 2, it lies strictly between a and b and was not kept
						// before.
						kept[(a + gap / 2) % n] = true;
						changed = true;
					}
				}
			}
		}

		std::vector<Eigen::Vector3d> points;
		for (size_t i = 0; i < n; ++i)
			if (kept[i])
				points.push_back(traced[i]);
		if (points.size() < 3)
			return nullptr;
		return std::make_unique<Spline>(std::move(points), true);
	}

	// Turns the curve into a closed polygon in pixel coordinates, bounds it by a box clipped to
	// the grid, lists the edges by row, then fills each row between pairs of sorted crossings.
	Spline::InsideRaster Spline::rasteriseInside(int width, int height, const Eigen::Vector3d& spacing, bool polyline) const
	{
		InsideRaster raster;
		if (width < 1 || height < 1 || m_points.size() < 3 || spacing.x() <= 0.0 || spacing.y() <= 0.0)
			return raster;
		for (const auto& p : m_points)
			if (!p.allFinite())
				return raster;
		// Equal indices make closedPiece() sample the whole loop and finish on the first point, so
		// only the polyline may still need closing.
		std::vector<Eigen::Vector3d> polygon = polyline ? m_points : closedPiece(m_points, 0, 0);
		if (polyline && polygon.front() != polygon.back())
			polygon.push_back(polygon.front());
		// Into continuous pixel coordinates, pixel centres at whole numbers.
		const Eigen::Vector2d centre((width - 1) / 2.0, (height - 1) / 2.0);
		std::vector<Eigen::Vector2d> vertices;
		vertices.reserve(polygon.size());
		Eigen::Vector2d lo = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
		for (const auto& p : polygon)
		{
			vertices.emplace_back(p.x() / spacing.x() + centre.x(), p.y() / spacing.y() + centre.y());
			lo = lo.cwiseMin(vertices.back());
			hi = hi.cwiseMax(vertices.back());
		}

		// The box: the rows a scan line can cross the curve on and the columns between its
		// extremes, one more on each side for the rounding of the crossings.
		auto clampedIndex = [](double value, int size) { return int(std::clamp(value, 0.0, double(size))); };
		// Clamping happens while the value is still a double, so a point far off the grid cannot
		// overflow the int conversion. x1 and y1 are exclusive ends.
		raster.x0 = clampedIndex(std::floor(lo.x()) - 1.0, width);
		const int x1 = clampedIndex(std::ceil(hi.x()) + 2.0, width);
		raster.y0 = clampedIndex(std::ceil(lo.y()), height);
		const int y1 = clampedIndex(std::floor(hi.y()) + 1.0, height);
		if (x1 <= raster.x0 || y1 <= raster.y0)
			return raster;
		raster.width = x1 - raster.x0;
		raster.height = y1 - raster.y0;
		raster.pixels.assign(size_t(raster.width) * size_t(raster.height), 0);

		// Each edge listed under the rows it crosses (half-open in y, so a vertex on a scan line is
		// counted once), so that a row looks only at its own edges.
		auto crosses = [](const Eigen::Vector2d& a, const Eigen::Vector2d& b, double py) { return (a.y() <= py) != (b.y() <= py); };
		auto rowsOf = [&](size_t i, auto&& visit)
		{
			const Eigen::Vector2d& a = vertices[i];
			const Eigen::Vector2d& b = vertices[i + 1];
			// This range may be a row too wide; crosses() decides. An edge from y = 1 to y = 3 is
			// listed on rows 1 and 2, and row 3 falls to an edge that goes on upwards from there.
			const int first = clampedIndex(std::ceil(std::min(a.y(), b.y())), height);
			const int end = clampedIndex(std::ceil(std::max(a.y(), b.y())) + 1.0, height);
			for (int y = std::max(first, raster.y0); y < std::min(end, y1); ++y)
				if (crosses(a, b, double(y)))
					visit(y);
		};
		// Counts go one slot late so that the running sum turns them into start offsets: rows with
		// 2, 0 and 4 edges give 0, 2, 2, 6, and row r owns the entries from rowStart[r] up to
		// rowStart[r + 1].
		std::vector<size_t> rowStart(size_t(raster.height) + 1, 0);
		for (size_t i = 0; i + 1 < vertices.size(); ++i)
			rowsOf(i, [&](int y) { ++rowStart[size_t(y - raster.y0) + 1]; });
		for (size_t r = 0; r < size_t(raster.height); ++r)
			rowStart[r + 1] += rowStart[r];
		std::vector<std::uint32_t> rowEdges(rowStart.back());
		// One write position per row. The second pass visits exactly the rows counted in the
		// first, so each row's range is filled completely and not exceeded.
		std::vector<size_t> next(rowStart.begin(), rowStart.end() - 1);
		for (size_t i = 0; i + 1 < vertices.size(); ++i)
			rowsOf(i, [&](int y) { rowEdges[next[size_t(y - raster.y0)]++] = std::uint32_t(i); });

		std::vector<double> crossings;
		for (int y = raster.y0; y < y1; ++y)
		{
			crossings.clear();
			const double py = y;
			const size_t r = size_t(y - raster.y0);
			for (size_t e = rowStart[r]; e < rowStart[r + 1]; ++e)
			{
				const Eigen::Vector2d& a = vertices[rowEdges[e]];
				const Eigen::Vector2d& b = vertices[rowEdges[e] + 1];
				// The division is sound because a listed edge has its ends on different sides of
				// the scan line, so their y values differ.
				crossings.push_back(a.x() + (py - a.y()) * (b.x() - a.x()) / (b.y() - a.y()));
			}
			std::sort(crossings.begin(), crossings.end());
			std::uint8_t* row = raster.pixels.data() + r * size_t(raster.width);
			// A closed polygon crosses a scan line an even number of times, so the sorted
			// crossings pair up as entry and exit. Rounding both up makes the span half-open:
			// crossings at 2.3 and 5.0 fill pixels 3 and 4.
			for (size_t k = 0; k + 1 < crossings.size(); k += 2)
			{
				const int first = std::max(clampedIndex(std::ceil(crossings[k]), width), raster.x0);
				const int end = std::min(clampedIndex(std::ceil(crossings[k + 1]), width), x1);
				for (int x = first; x < end; ++x)
					row[x - raster.x0] = 1;
			}
		}
		return raster;
	}

	void Spline::convertToLabelMap(std::uint8_t* pixels, int width, int height, const Eigen::Vector3d& spacing,
								   std::uint8_t inside, std::uint8_t outside, bool polyline) const
	{
		// These conditions repeat those of rasteriseInside(), because its empty result is
		// ambiguous: for invalid input the buffer must stay untouched, while a curve wholly off
		// the grid must still fill it with `outside`.
		if (!pixels || width < 1 || height < 1 || m_points.size() < 3 || spacing.x() <= 0.0 || spacing.y() <= 0.0)
			return;
		for (const auto& p : m_points)
			if (!p.allFinite())
				return;
		const InsideRaster raster = rasteriseInside(width, height, spacing, polyline);
		std::fill_n(pixels, size_t(width) * size_t(height), outside);
		for (int y = 0; y < raster.height; ++y)
		{
			const std::uint8_t* in = raster.pixels.data() + size_t(y) * size_t(raster.width);
			// Shifts from box to grid coordinates; the box was clipped to the grid, so the row
			// stays within the buffer.
			std::uint8_t* row = pixels + size_t(raster.y0 + y) * size_t(width) + size_t(raster.x0);
			for (int x = 0; x < raster.width; ++x)
				if (in[x])
					row[x] = inside;
		}
	}
}
