#pragma once
// The region that the traced outlines of one label describe together. Outlines traced from a label
// map never cross: one that lies inside an odd number of the others bounds a hole, one inside an
// even number (none included) bounds a part of the region. Outlines that overlap without one
// holding the other each add their inside, and outlines with the same inside count once, so an
// outline stored twice describes what it describes once.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvane::Seg
{
	/// `insides` holds each outline rasterised on a grid of `width` × `rows` elements (1 inside,
	/// anything else outside). The result is 1 where the outlines describe the label, 0 elsewhere.
	std::vector<std::uint8_t> outlineRegion(const std::vector<const std::uint8_t*>& insides, std::size_t width, std::size_t rows);
}
