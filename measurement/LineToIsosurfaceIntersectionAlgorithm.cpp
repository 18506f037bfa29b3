/*
 * Walks a stored line through the volume and looks for the first long enough run of samples beyond
 * the threshold. A line has to be set before compute(), which validates it, moves an outside start
 * to the volume's edge and then samples. During the walk m_found and m_intersection describe the
 * run in progress; the check after the loop turns them into the result that the getters read.
 */
#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		// The step count of an unbounded line.
		constexpr long long UnboundedSteps = 2147483647LL;
	}

	LineToIsosurfaceIntersectionAlgorithm::LineToIsosurfaceIntersectionAlgorithm(SharedImageSet& image)
		: m_image(image)
	{
		thresholdingMode.setAttribute("values", "AboveThenBelow,BelowThenAbove");
		thresholdingMode.paramType = PropertiesDetail::ParamType::Enumeration;
	}

	LineToIsosurfaceIntersectionAlgorithm::~LineToIsosurfaceIntersectionAlgorithm() = default;

	bool LineToIsosurfaceIntersectionAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		// A null algorithm pointer asks only whether the data fits. The new object keeps a
		// reference to the set, so the set must outlive it.
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage(Data::VOLUME_SEQUENCE, Data::CT);
		if (!set)
			set = data.getImage(Data::VOLUME, Data::CT);
		if (!set)
			return false;
		if (algorithm)
			*algorithm = new LineToIsosurfaceIntersectionAlgorithm(*set);
		return true;
	}

	void LineToIsosurfaceIntersectionAlgorithm::setLineInPixelCoordinates(const Geometry::LineBase& line)
	{
		if (dynamic_cast<const Geometry::LineSegment*>(&line) || dynamic_cast<const Geometry::Line*>(&line))
			m_line = line.clone();
	}

	void LineToIsosurfaceIntersectionAlgorithm::setLineInWorldCoordinates(const Geometry::LineBase& line)
	{
		const SharedImage* frame = m_image.get(-1);
		if (!frame)
			return;
		if (const auto* segment = dynamic_cast<const Geometry::LineSegment*>(&line))
			m_line = std::make_unique<Geometry::LineSegment>(frame->worldToPixel(segment->start()),
															 frame->worldToPixel(segment->end()));
		else if (const auto* unbounded = dynamic_cast<const Geometry::Line*>(&line))
		{
			// A direction cannot be converted as if it were a point: two points on the line are
			// mapped and subtracted, which cancels the offset of the image origin.
			const Eigen::Vector3d p = frame->worldToPixel(unbounded->point());
			m_line = std::make_unique<Geometry::Line>(p, frame->worldToPixel(unbounded->point() + unbounded->direction()) - p);
		}
	}

	void LineToIsosurfaceIntersectionAlgorithm::compute()
	{
		setStatus(Error);
		// Dropped before the checks, so that a failed run leaves no earlier crossing for the
		// getters.
		m_found = false;
		const int mode = int(thresholdingMode.value);
		if (mode != AboveThenBelow && mode != BelowThenAbove)
		{
			QV_LOG(Log::Error, "", "Invalid thresholding mode!");
			setStatus(InvalidInput);
			return;
		}
		if (!m_line)
		{
			QV_LOG(Log::Error, "", "No line was set");
			setStatus(IncompleteInput);
			return;
		}
		const SharedImage* frame = m_image.get(-1);
		if (!frame || !frame->hasMem())
		{
			QV_LOG(Log::Error, "", "The image has no voxels in memory");
			setStatus(InvalidInput);
			return;
		}
		const Eigen::Vector3d direction = m_line->direction();
		if (!direction.allFinite() || !m_line->point().allFinite())
		{
			QV_LOG(Log::Error, "", "The line has a coordinate that is not a finite number");
			setStatus(InvalidInput);
			return;
		}
		if (direction.isZero(0.0))
		{
			QV_LOG(Log::Error, "", "Degenerate line: start and end coincide");
			setStatus(InvalidInput);
			return;
		}
		const ImageDescriptor desc = frame->descriptor();
		const Eigen::Vector3d upper(desc.width, desc.height, desc.slices);
		auto inside = [&](const Eigen::Vector3d& p) {
			return (p.array() >= 0.0).all() && (p.array() <= upper.array()).all();
		};

		// Stays at the original start even if s is moved, because the final test uses it to
		// recognise a run that begins at that start.
		const Eigen::Vector3d origin = m_line->point();
		Eigen::Vector3d s = origin;
		const Eigen::Vector3d u = direction.squaredNorm() > 0.0 ? direction.normalized() : direction;
		// Step counts are kept in 64 bits: an unbounded line counts 2147483647 steps, one more
		// sample than that must not overflow.
		long long n = m_line->isBounded() ? (long long)(direction.norm()) : UnboundedSteps;
		if (!inside(s))
		{
			QV_LOG(Log::Debug, "", "Start lies outside of volume: move to first position within volume");
			const auto crossing = Geometry::intersection(Geometry::AlignedBox(Eigen::Vector3d::Zero(), upper), *m_line);
			const auto* segment = std::get_if<Geometry::LineSegment>(&crossing);
			if (!segment)
			{
				QV_LOG(Log::Error, "", "Cannot move: Line does not intersect with volume");
				setStatus(InvalidInput);
				return;
			}
			const Eigen::Vector3d moved = segment->start() + 0.001 * u;
			// Takes the skipped distance, without the small nudge, off the step count: if n is 30,
			// the start is x = -10.5 and the line enters at x = 0, then 10.5 truncates to 10 and
			// 20 steps remain.
			n -= (long long)((moved - s).norm() - 0.001);
			s = moved;
		}
		if (n < 1)
		{
			QV_LOG(Log::Error, "", "The line reaches less than one voxel step into the volume");
			setStatus(InvalidInput);
			return;
		}

		const double limit = threshold.value;
		const int minimumRun = minConsecutiveVoxels.value;
		int count = 0;
		double lowest = std::numeric_limits<double>::max();
		double highest = std::numeric_limits<double>::lowest();
		if (s.x() <= upper.x())
		{
			// n steps join n + 1 samples: a direction of norm 5.7 allows 5 steps and thus up to 6
			// samples.
			n += 1;
			while (true)
			{
				if (s.y() > upper.y() || s.z() > upper.z() || (s.array() < 0.0).any())
					break;
				const double v = desc.storageToOriginal(frame->sample(s, 0, true));
				// A value that is not a finite number lies on neither side of the threshold: where
				// the walk reads one before it has crossed, the crossing cannot be told.
				if (!std::isfinite(v))
				{
					QV_LOG(Log::Error, "",
						   "The line meets a voxel that is not a finite number at pixel (" + String::general(s.x(), 6) + ", " +
							   String::general(s.y(), 6) + ", " + String::general(s.z(), 6) + ") before it crosses the threshold");
					// A run may be open but still too short; without this reset the getters would
					// report its start.
					m_found = false;
					setStatus(InvalidInput);
					return;
				}
				lowest = std::min(lowest, v);
				highest = std::max(highest, v);
				const bool beyond = mode == AboveThenBelow ? v < limit : v > limit;
				if (beyond)
				{
					if (!m_found)
					{
						// Keeps the sample before the run. With AboveThenBelow, limit -950, a
						// minimum run of 2 and samples -900, -940, -960, -970, the run opens at
						// -960, the position of -940 is kept, and -970 completes the run.
						m_intersection = s - u;
						m_found = true;
					}
					if (++count >= minimumRun)
						break;
				}
				else
				{
					m_found = false;
					count = 0;
				}
				if (--n == 0)
					break;
				s += u;
				if (s.x() > upper.x())
					break;
			}
		}
		// A run that begins at the very first sample of an unmoved start has no near side.
		if (!(count == minimumRun && m_found && m_intersection != origin - u))
			m_found = false;
		if (!m_found)
		{
			QV_LOG(Log::Info, "",
				   "No intersection found: range of values on path: [" + String::general(lowest, 6) + ":" +
					   String::general(highest, 6) + "]");
		}
		// Finding no crossing is also a success, so a caller has to look at the getters and not
		// only at the status.
		setStatus(Success);
	}

	std::optional<Eigen::Vector3d> LineToIsosurfaceIntersectionAlgorithm::getIntersectionInPixelCoordinates() const
	{
		if (!m_found)
			return std::nullopt;
		return m_intersection;
	}

	std::optional<Eigen::Vector3d> LineToIsosurfaceIntersectionAlgorithm::getIntersectionInWorldCoordinates() const
	{
		const SharedImage* frame = m_image.get(-1);
		if (!m_found || !frame)
			return std::nullopt;
		return frame->pixelToWorld(m_intersection);
	}

	std::optional<Eigen::Vector2d> LineToIsosurfaceIntersectionAlgorithm::getIntersectionCylindricalCoordinates() const
	{
		const auto world = getIntersectionInWorldCoordinates();
		if (!world)
			return std::nullopt;
		// Height first, then the angle about the world z axis in radians: x = 0, y = 2 gives about
		// 1.571. The distance from the axis is not returned.
		return Eigen::Vector2d(world->z(), std::atan2(world->y(), world->x()));
	}
}
