#pragma once
// Finds where a straight line first crosses an iso value of a volume. The volume is sampled at
// unit steps along the line in pixel coordinates; a crossing counts once a given number of
// consecutive samples lie beyond the threshold, and the reported point is the sample just
// before that run (the last position on the near side). No data items are produced: the result
// is read through the getters.

#include "sdk/core/Geometry.h"
#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Quorvane
{
	class SharedImageSet;

	class LineToIsosurfaceIntersectionAlgorithm : public Algorithm
	{
	public:
		enum ThresholdingMode : int
		{
			AboveThenBelow = 0, ///< a sample lies beyond the threshold when it is below it
			BelowThenAbove = 1  ///< ... when it is above it
		};

		explicit LineToIsosurfaceIntersectionAlgorithm(SharedImageSet& image);
		~LineToIsosurfaceIntersectionAlgorithm() override;

		/// Exactly one item, a CT image set (a sequence of volumes first, else a volume).
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Stores a copy of a `LineSegment` or `Line` in pixel coordinates of the focused frame;
		/// other line types are ignored.
		void setLineInPixelCoordinates(const Geometry::LineBase& line);
		/// As above, converting from world coordinates first.
		void setLineInWorldCoordinates(const Geometry::LineBase& line);

		void compute() override;

		std::optional<Eigen::Vector3d> getIntersectionInPixelCoordinates() const;
		std::optional<Eigen::Vector3d> getIntersectionInWorldCoordinates() const;
		/// (world z, atan2(world y, world x)) of the intersection.
		std::optional<Eigen::Vector2d> getIntersectionCylindricalCoordinates() const;

		SharedImageSet& imageSet() const { return m_image; }

		Parameter<int> minConsecutiveVoxels{"minConsecutiveVoxels", 1, this};
		Parameter<double> threshold{"threshold", -950.0, this};
		Parameter<ThresholdingMode> thresholdingMode{"thresholdingMode", AboveThenBelow, this};

	private:
		SharedImageSet& m_image;
		std::unique_ptr<Geometry::LineBase> m_line;
		Eigen::Vector3d m_intersection = Eigen::Vector3d::Zero();
		bool m_found = false;
	};
}
