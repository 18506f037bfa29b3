#pragma once
// Whether two frames lie on the same voxel grid in the world: the same dimensions, and every
// corner voxel at the same world position within a tenth of the finer spacing (which covers
// origin, spacing and orientation at once). Distance and tolerance are compared, and named, as
// decimals rounded ten digits below the largest coordinate, free of the round-off of placing
// the voxels: a shift of exactly a tenth of a voxel is within it. The metric flag of the spacing
// is not compared: formats without units (PNG) hold the same grid as those with millimetres.

#include <string>

namespace Quorvane
{
	class SharedImage;

	/// Empty when `other` lies on the grid of `reference`; otherwise why not, for the user.
	std::string gridMismatch(const SharedImage& reference, const SharedImage& other);

	/// True when `other` lies on the grid of `reference`; false also when either is null.
	bool sameWorldGrid(const SharedImage* reference, const SharedImage* other);
}
