#pragma once
// The region that the traced outlines of one label describe together. Outlines traced from a label
// map never cross: one that lies inside an odd number of the others bounds a hole, one inside an
// even number (none included) bounds a part of the region. Outlines that overlap without one
// holding the other each add their inside, and outlines with the same inside count once, so an
// outline stored twice describes what it describes once.

#include "labelmap/ContourInside.h"

#include <vector>

namespace Quorvane::Seg
{
	/// `insides` holds each outline's inside on one grid. The result, on that grid, holds 1 where the
	/// outlines describe the label and 0 elsewhere, over a box that holds all the outlines. Time and
	/// memory grow with the outlines' boxes, not with their number times the grid.
	ContourInside outlineRegion(const std::vector<const ContourInside*>& insides);
}
