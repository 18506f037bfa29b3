/*
 * Works in two phases that share one map of segments. The first scans the cells row by row, stores
 * the one or two segments of each crossed cell and links them to the cells on the left and above,
 * which are already stored. The second takes a remaining segment, follows its links in both
 * directions and removes what it visits, until the map is empty. Links hold only cell indices, so
 * getNeighbor looks up the actual segment each time and skips those already consumed.
 */
#include "graph/MarchingSquares.h"

#include "sdk/core/Log.h"

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		// First and second crossed edge of each case; the saddles 5 and 10 are handled apart.
		constexpr int edgeTable[16][2] = {{-1, -1}, {0, 3}, {0, 1}, {1, 3}, {1, 2}, {-1, -1}, {0, 2}, {2, 3},
										  {2, 3},	{0, 2}, {-1, -1}, {1, 2}, {1, 3}, {0, 1}, {0, 3}, {-1, -1}};

		bool hasEdge(const MarchingSquares::EdgeSegment& segment, int edge)
		{
			return segment.edges[0] == edge || segment.edges[1] == edge;
		}

		// The grid edge two cells share, as the edge index seen from `cell`; -1 if they do not touch.
		int sharedEdge(int cell, int other, int width)
		{
			// A grid of width 5 has 4 cells per row, so cell 6 lies in column 2 of row 1.
			const int cellsPerRow = width - 1;
			const int x = cell % cellsPerRow, y = cell / cellsPerRow;
			const int ox = other % cellsPerRow, oy = other / cellsPerRow;
			if (oy == y && ox == x - 1)
				return 3;
			if (oy == y && ox == x + 1)
				return 1;
			if (ox == x && oy == y - 1)
				return 0;
			if (ox == x && oy == y + 1)
				return 2;
			return -1;
		}
	}

	template <typename T>
	void MarchingSquares::run(T* data, int width, int height, double isoValue, std::vector<Polyline>& output,
							  const Eigen::Vector2d& origin, const Eigen::Vector2d& spacing)
	{
		if (width < 2 || height < 2 || data == nullptr)
			return;

		CellMap cells;
		for (int y = 0; y < height - 1; ++y)
		{
			for (int x = 0; x < width - 1; ++x)
			{
				const size_t row0 = size_t(y) * size_t(width), row1 = row0 + size_t(width);
				// Corners run around the cell from (x, y) via (x + 1, y), so edge e joins corners
				// e and e + 1: 0 is the side towards the previous row, 1 towards the next column,
				// 2 towards the next row and 3 towards the previous column.
				const double v[4] = {double(data[row0 + x]), double(data[row0 + x + 1]), double(data[row1 + x + 1]),
									 double(data[row1 + x])};
				const Eigen::Vector2d p[4] = {origin + Eigen::Vector2d(x, y).cwiseProduct(spacing),
											  origin + Eigen::Vector2d(x + 1, y).cwiseProduct(spacing),
											  origin + Eigen::Vector2d(x + 1, y + 1).cwiseProduct(spacing),
											  origin + Eigen::Vector2d(x, y + 1).cwiseProduct(spacing)};
				bool above[4];
				int caseIndex = 0;
				for (int k = 0; k < 4; ++k)
				{
					// A corner equal to the iso value counts as below. Corners 0 and 1 above give
					// case 3, whose segment runs between edges 1 and 3.
					above[k] = v[k] > isoValue;
					caseIndex |= above[k] ? (1 << k) : 0;
				}
				if (caseIndex == 0 || caseIndex == 15)
					continue;

				const int cell = x + y * (width - 1);
				auto crossing = [&](int e) -> Eigen::Vector2d
				{
					const int next = (e + 1) % 4;
					// A crossed edge has one corner above and one not, so the divisor is not zero.
					// For iso value 0.5 between 0 and 2, t is 0.25.
					const double t = (isoValue - v[e]) / (v[next] - v[e]);
					return p[next] * t + p[e] * (1.0 - t);
				};
				auto makeSegment = [&](int first, int second)
				{
					EdgeSegment s;
					s.cell = cell;
					s.edges = {uint8_t(first), uint8_t(second)};
					s.crossings = {crossing(first), crossing(second)};
					return s;
				};

				if (caseIndex == 5 || caseIndex == 10)
				{
					// Values 4, 0, 4, 0 with iso value 1 give case 5 and mean 2: the high corners
					// join through the middle, and the segments cut off corners 1 and 3. Otherwise
					// corners 0 and 2 are cut off.
					const double mean = (v[0] + v[1] + v[2] + v[3]) * 0.25;
					if ((caseIndex == 5 && mean > isoValue) || (caseIndex == 10 && mean <= isoValue))
					{
						EdgeSegment a = makeSegment(0, 1);
						if (y > 0)
							linkNeighbor(a, 1, cells, width, height);
						cells[cell].push_back(std::move(a));
						EdgeSegment b = makeSegment(2, 3);
						if (x > 0)
							linkNeighbor(b, 0, cells, width, height);
						cells[cell].push_back(std::move(b));
					}
					else
					{
						EdgeSegment a = makeSegment(0, 3);
						if (y > 0)
							linkNeighbor(a, 1, cells, width, height);
						if (x > 0)
							linkNeighbor(a, 0, cells, width, height);
						cells[cell].push_back(std::move(a));
						// Edges 1 and 2 face cells not yet visited, which will make the link
						// themselves.
						cells[cell].push_back(makeSegment(1, 2));
					}
					continue;
				}

				EdgeSegment s = makeSegment(edgeTable[caseIndex][0], edgeTable[caseIndex][1]);
				// Differing corners 0 and 3 mean that the contour crosses the edge shared with the
				// previous cell; corners 0 and 1 tell the same for the previous row.
				if (x > 0 && above[0] != above[3])
					linkNeighbor(s, 0, cells, width, height);
				if (y > 0 && above[0] != above[1])
					linkNeighbor(s, 1, cells, width, height);
				cells[cell].push_back(std::move(s));
			}
		}

		while (!cells.empty())
		{
			// A copy, because tracePath erases the stored segment.
			const EdgeSegment start = cells.begin()->second.front();
			Polyline forward;
			tracePath(start, cells, forward, width, height);

			Polyline backward;
			EdgeSegment neighbour;
			int segmentEnd = 0, neighbourEnd = 0;
			// A closed contour is normally used up by the forward walk. If the start lay inside an
			// open contour, its other end still has an unvisited neighbour, and the second walk
			// collects that side.
			if (getNeighbor(start, neighbour, segmentEnd, neighbourEnd, cells, width, height))
				tracePath(neighbour, cells, backward, width, height);

			Polyline contour;
			contour.reserve(backward.size() + forward.size());
			if (!backward.empty())
				contour.insert(contour.end(), backward.rbegin(), backward.rend() - 1);
			contour.insert(contour.end(), forward.begin(), forward.end());
			output.push_back(std::move(contour));
		}
	}

	void MarchingSquares::linkNeighbor(EdgeSegment& segment, int direction, CellMap& cells, int width, int)
	{
		const int neighbourCell = direction == 0 ? segment.cell - 1 : segment.cell - (width - 1);
		auto it = cells.find(neighbourCell);
		if (it == cells.end() || it->second.empty())
			return;
		// The shared edge as the neighbour sees it: its edge 1 when it lies to the left, its edge
		// 2 when it lies in the previous row.
		const int edge = direction == 0 ? 1 : 2;
		EdgeSegment* target = nullptr;
		// Callers link only across a crossed edge, so a lone segment there must end on it; a
		// saddle cell needs the search.
		if (it->second.size() == 1)
			target = &it->second.front();
		else
		{
			auto found = std::find_if(it->second.begin(), it->second.end(),
									  [&](const EdgeSegment& s) { return hasEdge(s, edge); });
			if (found == it->second.end())
				return;
			target = &*found;
		}
		segment.neighbors.push_back(neighbourCell);
		target->neighbors.push_back(segment.cell);
	}

	void MarchingSquares::tracePath(const EdgeSegment& start, CellMap& cells, Polyline& points, int width, int height)
	{
		EdgeSegment current = start;
		bool firstStep = true;
		int segmentEnd = 0, neighbourEnd = 0;
		for (;;)
		{
			// Removing the current segment before looking for the next keeps the walk from turning
			// back. Emptied cells are erased too, which lets the loop in run end.
			auto it = cells.find(current.cell);
			if (it != cells.end())
			{
				auto& list = it->second;
				if (list.size() == 1)
					cells.erase(it);
				else
				{
					// The two segments of a saddle cell have no edge in common, so their edges
					// identify them.
					auto match = std::find_if(list.begin(), list.end(),
											  [&](const EdgeSegment& s) { return s.edges == current.edges; });
					if (match != list.end())
						list.erase(match);
				}
			}

			EdgeSegment next;
			if (getNeighbor(current, next, segmentEnd, neighbourEnd, cells, width, height))
			{
				// The first step also adds the free end; later steps add only the joint with the
				// next segment.
				if (firstStep)
					points.push_back(current.crossings[1 - segmentEnd]);
				points.push_back(current.crossings[segmentEnd]);
				current = std::move(next);
				firstStep = false;
				continue;
			}
			// A failed getNeighbor leaves both end indices unchanged, so after at least one step
			// neighbourEnd still names the end joined to the previous segment, and the opposite
			// end closes the line.
			if (firstStep)
			{
				points.push_back(current.crossings[0]);
				points.push_back(current.crossings[1]);
			}
			else
				points.push_back(current.crossings[1 - neighbourEnd]);
			return;
		}
	}

	bool MarchingSquares::getNeighbor(const EdgeSegment& segment, EdgeSegment& neighbour, int& segmentEnd,
									  int& neighbourEnd, const CellMap& cells, int width, int)
	{
		if (segment.neighbors.empty() || cells.empty())
			return false;

		for (int linked : segment.neighbors)
		{
			auto it = cells.find(linked);
			if (it == cells.end())
				continue;
			// Only the segment that crosses the grid edge shared with `segment` continues it; in a
			// saddle cell whose segment on that edge is already used, the other one belongs to
			// another contour and must not be joined.
			const int own = sharedEdge(segment.cell, linked, width);
			if (own < 0 || !hasEdge(segment, own))
				continue;
			// The same grid edge has the opposite number in the other cell: 1 here is 3 there.
			const int theirs = (own + 2) % 4;
			auto candidate = std::find_if(it->second.begin(), it->second.end(),
										  [&](const EdgeSegment& s) { return hasEdge(s, theirs); });
			if (candidate == it->second.end())
				continue;
			neighbour = *candidate;

			// Opposite edge numbers differ by 2. Two segments with edges {1, 3} match twice, so
			// only the positions can tell which ends meet.
			int matches = 0;
			for (int i = 0; i < 2; ++i)
				for (int j = 0; j < 2; ++j)
					if (std::abs(int(segment.edges[i]) - int(neighbour.edges[j])) == 2)
					{
						segmentEnd = i;
						neighbourEnd = j;
						++matches;
					}
			if (matches != 2)
				return true;

			matches = 0;
			// Neighbouring cells interpolate a shared crossing from opposite corners, so rounding
			// may differ and a tolerance is needed; it is an absolute distance in output units.
			for (int i = 0; i < 2; ++i)
				for (int j = 0; j < 2; ++j)
					if ((segment.crossings[i] - neighbour.crossings[j]).norm() <= 1e-6)
					{
						segmentEnd = i;
						neighbourEnd = j;
						++matches;
					}
			if (matches != 1)
				QV_LOG(Log::Info, "", "MarchingSquares: Ambiguous case");
			return true;
		}
		return false;
	}

	// The template body is visible only here, so any other element type needs its own
	// instantiation or it will not link.
	template void MarchingSquares::run<float>(float*, int, int, double, std::vector<Polyline>&, const Eigen::Vector2d&,
											  const Eigen::Vector2d&);
	template void MarchingSquares::run<unsigned char>(unsigned char*, int, int, double, std::vector<Polyline>&,
													  const Eigen::Vector2d&, const Eigen::Vector2d&);
	template void MarchingSquares::run<const unsigned char>(const unsigned char*, int, int, double,
															std::vector<Polyline>&, const Eigen::Vector2d&,
															const Eigen::Vector2d&);
}
