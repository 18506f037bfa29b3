/*
 * Measures a labelled region by placing pairs of markers on its outline. SegmentedBlob traces the
 * label's longest contour, resamples it in world coordinates and cuts it with axis-parallel lines.
 * The line and ellipse structures split the boundary points by the side of a fitted reference they
 * lie on, sort both lists by local x and read one marker from each at the same position. Their
 * frame constructors depend on the order reference, margin, boundary points, checks, and the
 * checks record a text when the markers would be unusable.
 */
#include "measurement/SegmentedStructure.h"

#include "graph/MarchingSquares.h"
#include "sdk/core/Geometry.h"
#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::Seg
{
	namespace
	{
		double perimeter(const MarchingSquares::Polyline& line)
		{
			double length = 0.0;
			for (size_t i = 0; i + 1 < line.size(); ++i)
				length += (line[i + 1] - line[i]).norm();
			// Adds the closing edge, which counts zero if the polyline already repeats its first
			// point. A unit square given as four corners measures 3 + 1 = 4.
			if (line.size() > 1)
				length += (line.front() - line.back()).norm();
			return length;
		}

		// Outlines of the label in the frame's centred physical coordinates, longest first.
		std::vector<MarchingSquares::Polyline> extractContours(const TypedImage<unsigned char>& pixels,
															   unsigned char label)
		{
			const int w = pixels.width(), h = pixels.height();
			const Eigen::Vector3d spacing = pixels.descriptor().spacing;
			std::vector<unsigned char> mask(size_t(w) * size_t(h));
			for (size_t i = 0; i < mask.size(); ++i)
				mask[i] = pixels.pointer()[i] == label ? 1 : 0;
			// A cleared border closes every outline inside the grid.
			for (int x = 0; x < w; ++x)
				mask[size_t(x)] = mask[size_t(h - 1) * size_t(w) + size_t(x)] = 0;
			for (int y = 0; y < h; ++y)
				mask[size_t(y) * size_t(w)] = mask[size_t(y) * size_t(w) + size_t(w - 1)] = 0;
			std::vector<MarchingSquares::Polyline> contours;
			// The level 0.5 lies between the mask values 0 and 1. The offset puts the grid centre
			// at zero: with w = 4 and a spacing of 0.5, pixel 0 lies at −0.75 and pixel 3 at 0.75.
			MarchingSquares().run<unsigned char>(mask.data(), w, h, 0.5, contours,
												 Eigen::Vector2d(-(0.5 * w - 0.5) * spacing.x(), -(0.5 * h - 0.5) * spacing.y()),
												 Eigen::Vector2d(spacing.x(), spacing.y()));
			std::vector<std::pair<double, size_t>> order;
			for (size_t i = 0; i < contours.size(); ++i)
				order.emplace_back(perimeter(contours[i]), i);
			std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
			std::vector<MarchingSquares::Polyline> sorted;
			for (const auto& [length, index] : order)
				sorted.push_back(std::move(contours[index]));
			return sorted;
		}

		// The point at local x = t on a list sorted by local x: interpolated between the
		// neighbours, the first point before the list, extrapolated beyond it.
		Eigen::Vector3d getMarker(const std::vector<Eigen::Vector3d>& list, double t)
		{
			if (list.empty())
			{
				QV_LOG(Log::Warning, "SegmentedStructure", "Empty contour in getMarker");
				return Eigen::Vector3d::Zero();
			}
			const auto first = std::lower_bound(list.begin(), list.end(), t,
												[](const Eigen::Vector3d& p, double value) { return p.x() < value; });
			// Past the end, i stays on the last entry and w exceeds 1: with x at 0 and 10, t = 15
			// gives w = 1.5. Before the start, i and j are both 0, so the blend yields the first
			// point whatever w is. The floor of 1e-6 below prevents a division by zero for
			// neighbours with equal x.
			const size_t i = std::min(size_t(first - list.begin()), list.size() - 1);
			const size_t j = i > 0 ? i - 1 : 0;
			const double w = (t - list[j].x()) / std::max(list[i].x() - list[j].x(), 1e-6);
			return (1.0 - w) * list[j] + w * list[i];
		}

		const Segment ZeroSegment{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
	}

	Segment SegmentedStructure::markers(int, double) const
	{
		return ZeroSegment;
	}

	Segment SegmentedStructure::axis(int) const
	{
		return ZeroSegment;
	}

	std::vector<Eigen::Vector3d> SegmentedStructure::contour(int) const
	{
		return {};
	}

	SegmentedBlob::SegmentedBlob(const SharedImage* frame, unsigned char label)
	{
		const auto* pixels = frame ? dynamic_cast<const TypedImage<unsigned char>*>(frame->mem()) : nullptr;
		std::vector<Eigen::Vector3d> samples;
		std::string problem;
		if (!pixels || pixels->width() < 1 || pixels->height() < 1)
			problem = "the frame holds no unsigned 8-bit pixels";
		else if (std::find(pixels->pointer(), pixels->pointer() + pixels->elementCount(), label) ==
				 pixels->pointer() + pixels->elementCount())
			problem = "it has no pixels in the frame";
		else
		{
			const auto contours = extractContours(*pixels, label);
			if (contours.size() > 1)
				QV_LOG(Log::Warning, "SegmentedBlob", "Multiple contours have been found - only considering the largest");
			if (contours.empty() || contours.front().empty())
				problem = "it has no outline inside the frame's outermost rows and columns";
			else
			{
				const Eigen::Matrix4d toWorld = frame->matrix().inverse();
				std::vector<Eigen::Vector3d> world;
				for (const auto& p : contours.front())
					world.push_back(Math::transformPointAffine(toWorld, Eigen::Vector3d(p.x(), p.y(), 0.0)));
				Spline curve;
				curve.setPoints(world);
				// Repeating the first point closes the curve, so its length includes the edge back
				// to the start.
				curve.addPoint(world.front(), -1);
				const double length = curve.getCurveLength(0.0, 1.0);
				const Eigen::Vector3d spacing = pixels->descriptor().spacing;
				// One step is 2 · (sx + sy), which is 4 for unit spacing: a length of 42 gives
				// int(10.5 + 0.5) = 11 samples. A curve shorter than half a step rounds to none
				// and is reported as too small.
				const int n = int(length / (2.0 * (spacing.x() + spacing.y())) + 0.5);
				for (int i = 0; i < n; ++i)
				{
					// With a single sample it lies at the start of the curve.
					const float ratio = n > 1 ? float(i) / float(n - 1) : 0.0f;
					// The last ratio is 1, so the last sample falls back on the start and
					// markers() can walk the samples as a closed outline without an extra edge.
					samples.push_back(curve.evaluate(curve.arcLengthToSplineCoord(length * double(ratio))));
				}
				if (samples.empty())
					problem = "its outline is too small to place markers on";
			}
		}
		constructFromContour(samples);
		// constructFromContour writes its own general reason for an empty list, so the more exact
		// one found above has to be stored after it.
		if (!m_ok && !problem.empty())
			m_failure = problem;
	}

	SegmentedBlob::SegmentedBlob(const std::vector<Eigen::Vector3d>& contour)
	{
		constructFromContour(contour);
	}

	void SegmentedBlob::constructFromContour(const std::vector<Eigen::Vector3d>& points)
	{
		if (points.empty())
		{
			QV_LOG(Log::Warning, "SegmentedBlob", "Got an empty list of points for fitting the reference");
			m_ok = false;
			m_failure = "its outline is empty";
			return;
		}
		m_contour = points;
		m_numMarkers = 2;
		m_numContours = 1;
		Eigen::Vector3d lo = points.front(), hi = points.front();
		for (const auto& p : points)
		{
			lo = lo.cwiseMin(p);
			hi = hi.cwiseMax(p);
		}
		m_center = 0.5 * (lo + hi);
		m_halfExtent = 0.5 * (hi - lo);
		// A chord needs two distinct outline points: samples that all coincide (the outline of a
		// pixel or two, resampled) would put every marker on one point.
		m_ok = lo != hi;
		m_failure.clear();
		if (!m_ok)
		{
			QV_LOG(Log::Warning, "SegmentedBlob", "Cannot put marker on empty contour");
			m_failure = "its outline is too small to place markers on";
		}
	}

	Segment SegmentedBlob::markers(int index, double offset) const
	{
		if (index != 0 && index != 1)
		{
			QV_LOG(Log::Error, "SegmentedStructure",
				   "Markers " + std::to_string(index) + " are not implemented for Blob reference");
			return ZeroSegment;
		}
		if (m_contour.size() < 2)
		{
			QV_LOG(Log::Warning, "SegmentedBlob", "Cannot put marker on empty contour");
			return ZeroSegment;
		}
		// Offsets −1 and 1 reach the sides of the bounding box and 0 its middle: a centre of 10
		// and a half extent of 4 with offset 0.5 cut at 12.
		const Eigen::Vector3d e = m_center + offset * m_halfExtent;
		// Index 0 cuts at x = e.x and spans y; index 1 cuts at y = e.y and spans x.
		const int along = index == 0 ? 0 : 1;
		const int across = 1 - along;
		const double cut = e[along];
		double lowest = std::numeric_limits<double>::max();
		double highest = std::numeric_limits<double>::lowest();
		for (size_t k = 0; k + 1 < m_contour.size(); ++k)
		{
			const Eigen::Vector3d& a = m_contour[k];
			const Eigen::Vector3d& b = m_contour[k + 1];
			const Eigen::Vector3d& from = b[along] < a[along] ? b : a;
			const Eigen::Vector3d& to = b[along] < a[along] ? a : b;
			if (cut < from[along] || cut > to[along])
				continue;
			// An edge from (0, 0) to (4, 2) cut at x = 1 has w = 0.25 and crosses at y = 0.5. For
			// an edge lying along the cut, the floor keeps the division defined and w is 0, so its
			// starting point counts.
			const double w = (cut - from[along]) / std::max(to[along] - from[along], 1e-6);
			const double crossing = (1.0 - w) * from[across] + w * to[across];
			// A concave outline can be crossed more than twice; keeping the extremes measures
			// between the outermost crossings, gaps included.
			lowest = std::min(lowest, crossing);
			highest = std::max(highest, crossing);
		}
		Eigen::Vector3d start = Eigen::Vector3d::Zero(), end = Eigen::Vector3d::Zero();
		start[along] = end[along] = cut;
		start[across] = lowest;
		end[across] = highest;
		return {start, end};
	}

	std::vector<Eigen::Vector3d> SegmentedBlob::contour(int) const
	{
		return m_contour;
	}

	SegmentedStructureWithReference::SegmentedStructureWithReference(const ReferenceShape* reference)
		: m_reference(reference)
	{
		m_numMarkers = 1;
	}

	void SegmentedStructureWithReference::computeTopAndBottomPoints(const SharedImage* frame, unsigned char label)
	{
		const auto* pixels = frame ? dynamic_cast<const TypedImage<unsigned char>*>(frame->mem()) : nullptr;
		if (!pixels || !m_reference)
			return;
		const int w = pixels->width(), h = pixels->height();
		const double onReference = 1e-6 * pixels->descriptor().spacing.head<2>().minCoeff();
		// The outermost rows and columns are left out because the neighbour tests read one pixel
		// to each side. A frame without inner pixels adds no points.
		if (w > 2 && h > 2)
			for (int j = 1; j < h - 1; ++j)
				for (int i = 1; i < w - 1; ++i)
				{
					if (pixels->at(i, j) != label)
						continue;
					if (pixels->at(i - 1, j) == label && pixels->at(i + 1, j) == label && pixels->at(i, j - 1) == label &&
						pixels->at(i, j + 1) == label)
						continue;
					const Eigen::Vector3d q = m_reference->worldToLocal(frame->pixelToWorld(Eigen::Vector3d(i, j, 0.0)));
					// A pixel centre on the reference lies on it up to rounding: it is not on top.
					(q.y() > onReference ? m_top : m_bottom).push_back(q);
				}
		sortBoundaryPoints();
	}

	void SegmentedStructureWithReference::computeTopAndBottomPoints(const std::vector<Eigen::Vector3d>& points)
	{
		if (!m_reference)
			return;
		for (const auto& p : points)
		{
			// Given points are split at exactly 0, without the tolerance used for pixel centres; a
			// point on the reference goes to the bottom list.
			const Eigen::Vector3d q = m_reference->worldToLocal(p);
			(q.y() > 0.0 ? m_top : m_bottom).push_back(q);
		}
		sortBoundaryPoints();
	}

	void SegmentedStructureWithReference::sortBoundaryPoints()
	{
		// The binary search in getMarker relies on ascending local x.
		auto byX = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a.x() < b.x(); };
		std::stable_sort(m_top.begin(), m_top.end(), byX);
		std::stable_sort(m_bottom.begin(), m_bottom.end(), byX);
	}

	std::string SegmentedStructureWithReference::failure() const
	{
		// A failed fit is reported first: requireBothSides records nothing in that case, so the
		// reason has to come from the reference.
		if (!m_reference)
			return "it has no reference shape";
		return m_reference->isOk() ? m_failure : m_reference->failure();
	}

	void SegmentedStructureWithReference::requireBothSides(const char* shape)
	{
		if (!m_reference || !m_reference->isOk() || (!m_top.empty() && !m_bottom.empty()))
			return;
		QV_LOG(Log::Warning, "SegmentedStructure", "Boundary points on one side of the reference only");
		m_failure = std::string("its boundary pixels do not lie on both sides of the fitted ") + shape +
					" (no width to measure across it)";
	}

	void SegmentedStructureWithReference::requireMarkersOnTheLabel(const SharedImage* frame, unsigned char label,
																	double lower, double upper)
	{
		const auto* pixels = frame ? dynamic_cast<const TypedImage<unsigned char>*>(frame->mem()) : nullptr;
		if (!pixels || !isOk())
			return;
		const Eigen::Vector3d spacing = pixels->descriptor().spacing;
		const double reach = std::hypot(spacing.x(), spacing.y());
		const int w = pixels->width(), h = pixels->height();
		// Whether `world` lies within a pixel's diagonal of a labelled pixel centre (near) or
		// within the frame's pixels (!near).
		const auto placed = [&](const Eigen::Vector3d& world, bool near) {
			const Eigen::Vector3d p = frame->worldToPixel(world);
			// A pixel covers half an index to each side of its centre, hence the limits −0.5 and w
			// − 0.5. Non-finite positions must be rejected before lround, which has no defined
			// result for them.
			if (!p.head<2>().allFinite() || p.x() < -0.5 || p.y() < -0.5 || p.x() > w - 0.5 || p.y() > h - 0.5)
				return false;
			if (!near)
				return true;
			const int x = int(std::lround(p.x())), y = int(std::lround(p.y()));
			// The window is clamped to the frame, and a labelled pixel in it counts only if its
			// world distance is within reach; the factor 1 + 1e-9 absorbs rounding at exactly one
			// diagonal.
			for (int j = std::max(y - 2, 0); j <= std::min(y + 2, h - 1); ++j)
				for (int i = std::max(x - 2, 0); i <= std::min(x + 2, w - 1); ++i)
					if (pixels->at(i, j) == label &&
						(frame->pixelToWorld(Eigen::Vector3d(i, j, 0.0)) - world).head<2>().norm() <= reach * (1.0 + 1e-9))
						return true;
			return false;
		};
		// Every position of the panel's slider, −1000 … 1000 thousandths.
		constexpr int Steps = 1000;
		const double from = m_reference->lowerBound(0), to = m_reference->upperBound(0);
		for (int v = -Steps; v <= Steps; ++v)
		{
			const double offset = double(v) / Steps;
			// This must match the formula in markers(). from and to include the margin, lower and
			// upper do not: a label range of 0 to 10 with a margin of −2 runs from −2 to 12, so
			// offset −1 gives t = −2, where the markers only have to stay inside the frame.
			const double t = from + (offset + 1.0) * (to - from) * 0.5;
			const bool within = t >= lower && t <= upper;
			const Segment m = markers(0, offset);
			if (placed(m.first, within) && placed(m.second, within))
				continue;
			QV_LOG(Log::Warning, "SegmentedStructure", "A marker leaves the label");
			m_failure = "its marker at offset " + String::general(offset, 6) + (within ? " leaves the label" : " leaves the frame");
			return;
		}
	}

	Segment SegmentedStructureWithReference::markers(int index, double offset) const
	{
		if (index != 0 || !m_reference)
			return ZeroSegment;
		const double lower = m_reference->lowerBound(0);
		const double upper = m_reference->upperBound(0);
		// With bounds 2 to 8, offset 0.5 gives t = 2 + 1.5 · 6 · 0.5 = 6.5. Both lists are read at
		// the same t, so the two markers face each other across the reference.
		const double t = lower + (offset + 1.0) * (upper - lower) * 0.5;
		return {m_reference->localToWorld(getMarker(m_top, t)), m_reference->localToWorld(getMarker(m_bottom, t))};
	}

	SegmentedLine2DStructure::SegmentedLine2DStructure(const SharedImage* frame, unsigned char label, double margin)
		: SegmentedStructureWithReference(nullptr)
		, m_line(frame, label)
	{
		// The base is constructed before m_line exists, so it receives null and the pointer is set
		// here, ahead of the calls that read it.
		m_reference = &m_line;
		const double lower = m_line.lowerBound(0), upper = m_line.upperBound(0);
		m_line.addMargin(margin, 0);
		computeTopAndBottomPoints(frame, label);
		m_numAxes = 1;
		requireBothSides("line");
		requireMarkersOnTheLabel(frame, label, lower, upper);
	}

	SegmentedLine2DStructure::SegmentedLine2DStructure(const Line2DReferenceShape& reference,
													   const std::vector<Eigen::Vector3d>& points)
		: SegmentedStructureWithReference(nullptr)
		, m_line(reference)
	{
		m_reference = &m_line;
		// The reference keeps the bounds it came with: no margin is applied, and with no frame
		// there are no pixels to check the markers against.
		computeTopAndBottomPoints(points);
		m_numAxes = 1;
		requireBothSides("line");
	}

	Segment SegmentedLine2DStructure::axis(int) const
	{
		return {m_line.localToWorld(Eigen::Vector3d(m_line.lowerBound(0), 0.0, 0.0)),
				m_line.localToWorld(Eigen::Vector3d(m_line.upperBound(0), 0.0, 0.0))};
	}

	std::vector<Eigen::Vector3d> SegmentedLine2DStructure::contour(int index) const
	{
		// Both lists hold the line's local coordinates, sorted by position along it.
		if (index == 0)
			return m_top;
		if (index == 1)
			return m_bottom;
		return {};
	}

	SegmentedEllipseStructure::SegmentedEllipseStructure(const SharedImage* frame, unsigned char label, double margin)
		: SegmentedStructureWithReference(nullptr)
		, m_ellipse(frame, label)
	{
		m_reference = &m_ellipse;
		const double lower = m_ellipse.lowerBound(0), upper = m_ellipse.upperBound(0);
		// The range along an ellipse is a parametric angle, so this margin is in radians, whereas
		// for the line it is a length.
		m_ellipse.addMargin(margin, 0);
		computeTopAndBottomPoints(frame, label);
		requireBothSides("ellipse");
		requireMarkersOnTheLabel(frame, label, lower, upper);
	}

	SegmentedEllipseStructure::SegmentedEllipseStructure(const EllipseReferenceShape& reference,
														 const std::vector<Eigen::Vector3d>& points)
		: SegmentedStructureWithReference(nullptr)
		, m_ellipse(reference)
	{
		m_reference = &m_ellipse;
		computeTopAndBottomPoints(points);
		requireBothSides("ellipse");
	}
}
