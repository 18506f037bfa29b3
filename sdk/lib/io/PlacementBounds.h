#pragma once
// Bounds of a sound placement read from a file, in millimetres: far beyond any scanner or
// microscope, and small enough that sums and products of positions and sizes stay finite.

namespace Quorvane::PlacementBounds
{
	inline constexpr double minSpacing = 1e-9;
	inline constexpr double maxSpacing = 1e9;
	inline constexpr double maxCoordinate = 1e12;
}
