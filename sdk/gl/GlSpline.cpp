/*
 * Samples a spline through the annotation's control points and draws the samples as one connected
 * line.
 */
#include "sdk/gl/GlSpline.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlSpline::GlSpline(std::vector<Eigen::Vector3d> points, bool closed)
		: GlPointBasedAnnotation(std::move(points))
		, m_closed(closed)
	{
	}

	GlSpline::GlSpline(const Spline& spline)
		: GlSpline(spline.points(), spline.isClosed())
	{
	}

	std::vector<Eigen::Vector3d> GlSpline::curvePoints(int perSegment) const
	{
		const Spline curve = spline();
		const int segments = curve.segmentCount();
		if (segments == 0)
			return points();
		// Three segments at 16 samples make 48 steps; an open curve then gets its end point as a
		// 49th sample. A `perSegment` below 1 counts as 1.
		const int samples = segments * std::max(1, perSegment);
		std::vector<Eigen::Vector3d> result;
		result.reserve(size_t(samples + 1));
		for (int i = 0; i < samples; ++i)
			result.push_back(curve.evaluate(double(i) / samples));
		if (!m_closed)
			result.push_back(curve.evaluate(1.0));
		return result;
	}

	void GlSpline::draw(const GlView& view)
	{
		const std::vector<Eigen::Vector3d> curve = curvePoints();
		if (curve.size() < 2)
			return;
		std::vector<Eigen::Vector3f> positions;
		positions.reserve(curve.size());
		for (const Eigen::Vector3d& p : curve)
			positions.push_back(p.cast<float>());
		// The loop mode draws the closing piece from the last sample to the first, which closed
		// curves leave out of their samples.
		drawPrimitive(view, positions, m_closed ? GL_LINE_LOOP : GL_LINE_STRIP);
	}
}
