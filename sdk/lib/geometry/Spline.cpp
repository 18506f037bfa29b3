/*
 * Evaluates a Catmull-Rom curve and converts between its coordinate u and arc length. Each change
 * to the points or the closed flag rebuilds a table of cumulative chord lengths, which is itself
 * sampled through evaluate(). Length queries interpolate in that table, and uniform sampling
 * inverts it before evaluating the curve again.
 */
#include "sdk/lib/geometry/Spline.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr int samplesPerSegment = 32;
	}

	Spline::Spline(std::vector<Eigen::Vector3d> points, bool closed)
		: m_points(std::move(points))
		, m_closed(closed)
	{
		rebuildLengthTable();
	}

	void Spline::setPoints(std::vector<Eigen::Vector3d> points)
	{
		m_points = std::move(points);
		rebuildLengthTable();
	}

	void Spline::addPoint(const Eigen::Vector3d& point, int position)
	{
		if (position < 0 || position >= int(m_points.size()))
			m_points.push_back(point);
		else
			m_points.insert(m_points.begin() + position, point);
		rebuildLengthTable();
	}

	void Spline::setClosed(bool closed)
	{
		m_closed = closed;
		rebuildLengthTable();
	}

	int Spline::segmentCount() const
	{
		const int n = int(m_points.size());
		if (n < 2)
			return 0;
		return m_closed ? n : n - 1;
	}

	Eigen::Vector3d Spline::controlPoint(int index) const
	{
		const int n = int(m_points.size());
		// The remainder of a negative index is negative, so n is added and the remainder taken
		// again: with 5 points, index -1 becomes 4.
		if (m_closed)
			return m_points[size_t(((index % n) + n) % n)];
		// The mirrored neighbour makes the end tangent equal the first chord. It reads two points,
		// which evaluate() guarantees by returning early when there are no segments.
		if (index < 0)
			return 2.0 * m_points[0] - m_points[1];
		if (index >= n)
			return 2.0 * m_points[size_t(n - 1)] - m_points[size_t(n - 2)];
		return m_points[size_t(index)];
	}

	Eigen::Vector3d Spline::evaluate(double u) const
	{
		if (m_points.empty())
			return Eigen::Vector3d::Zero();
		const int segments = segmentCount();
		if (segments == 0)
			return m_points.front();
		u = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, 1.0);
		// With 4 segments, u = 0.6 gives s = 2 and t = 0.4. At u = 1 the product equals the
		// segment count, so the minimum keeps the last segment, with t = 1.
		const int s = std::min(int(u * segments), segments - 1);
		const double t = u * segments - s;
		const Eigen::Vector3d p0 = controlPoint(s - 1), p1 = controlPoint(s), p2 = controlPoint(s + 1),
							  p3 = controlPoint(s + 2);
		return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
					  (3.0 * p1 - p0 - 3.0 * p2 + p3) * t * t * t);
	}

	void Spline::rebuildLengthTable()
	{
		m_lengths.clear();
		const int segments = segmentCount();
		if (segments == 0)
			return;
		const int samples = segments * samplesPerSegment + 1;
		m_lengths.resize(size_t(samples));
		m_lengths[0] = 0.0;
		Eigen::Vector3d previous = evaluate(0.0);
		for (int k = 1; k < samples; ++k)
		{
			const Eigen::Vector3d p = evaluate(double(k) / (samples - 1));
			m_lengths[size_t(k)] = m_lengths[size_t(k - 1)] + (p - previous).norm();
			previous = p;
		}
	}

	double Spline::lengthAt(double u) const
	{
		if (m_lengths.empty())
			return 0.0;
		u = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, 1.0);
		const double position = u * double(m_lengths.size() - 1);
		// Stops at the second-last entry so that k + 1 stays in the table when u is 1.
		const size_t k = std::min(size_t(position), m_lengths.size() - 2);
		const double f = position - double(k);
		return m_lengths[k] * (1.0 - f) + m_lengths[k + 1] * f;
	}

	double Spline::getCurveLength(double u0, double u1) const
	{
		return std::abs(lengthAt(u1) - lengthAt(u0));
	}

	double Spline::arcLengthToSplineCoord(double length) const
	{
		if (m_lengths.empty() || !(length > 0.0))
			return 0.0;
		if (length >= m_lengths.back())
			return 1.0;
		// The first entry beyond the length closes the interval that holds it. For a table 0, 1, 3
		// and length 2, k = 1 and f = 0.5, so u = 0.75. The early returns above keep k + 1 within
		// the table.
		const auto upper = std::upper_bound(m_lengths.begin(), m_lengths.end(), length);
		const size_t k = size_t(upper - m_lengths.begin()) - 1;
		const double span = m_lengths[k + 1] - m_lengths[k];
		const double f = span > 0.0 ? (length - m_lengths[k]) / span : 0.0;
		return (double(k) + f) / double(m_lengths.size() - 1);
	}

	std::vector<Eigen::Vector3d> Spline::getUniformSamples(int count, double) const
	{
		std::vector<Eigen::Vector3d> samples;
		if (count < 1 || m_points.empty())
			return samples;
		samples.reserve(count);
		const double total = getCurveLength();
		for (int i = 0; i < count; ++i)
			samples.push_back(evaluate(arcLengthToSplineCoord(count == 1 ? 0.0 : total * i / (count - 1))));
		return samples;
	}
}
