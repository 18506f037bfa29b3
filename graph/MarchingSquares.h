#pragma once
// Iso-contour tracer over a row-major 2D grid. Each contour becomes one polyline of points
// origin + (column, row) * spacing + the interpolated crossing; a closed contour repeats its
// first point as its last. Saddle cells are resolved by the mean of their four corners.

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace Quorvane
{
	class MarchingSquares
	{
	public:
		using Polyline = std::vector<Eigen::Vector2d>;

		/// One straight piece of a contour inside one cell.
		struct EdgeSegment
		{
			int cell = 0;
			/// Cells whose segment continues this one across a shared grid edge, in link order.
			std::vector<int> neighbors;
			/// Cell edges (0 to 3) of the first and the second crossing.
			std::array<uint8_t, 2> edges{};
			std::array<Eigen::Vector2d, 2> crossings;
		};
		/// Segments of each cell (two in a saddle cell), by ascending cell index.
		using CellMap = std::map<int, std::vector<EdgeSegment>>;

		/// Traces every iso-contour of the width x height grid and appends one polyline per contour.
		template <typename T>
		void run(T* data, int width, int height, double isoValue, std::vector<Polyline>& output,
				 const Eigen::Vector2d& origin, const Eigen::Vector2d& spacing);

		/// Links a new segment with the segment of an already visited neighbour cell, both ways.
		/// Direction 0 is the previous cell in the row, 1 the cell in the previous row.
		void linkNeighbor(EdgeSegment& segment, int direction, CellMap& cells, int width, int height);
		/// Walks from `start` along its links, consuming the visited segments and appending points.
		void tracePath(const EdgeSegment& start, CellMap& cells, Polyline& points, int width, int height);
		/// Finds the segment that continues `segment` and which point of each (0 or 1) lies at the joint.
		bool getNeighbor(const EdgeSegment& segment, EdgeSegment& neighbour, int& segmentEnd, int& neighbourEnd,
						 const CellMap& cells, int width, int height);
	};
}
