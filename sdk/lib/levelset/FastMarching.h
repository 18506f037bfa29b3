#pragma once
// Fast marching on a 3D grid: arrival times T of a front that starts at the seeds and moves with
// the local speed F > 0, the viscosity solution of the Eikonal equation |∇T| = 1 / F. First-order
// upwind differences honour the voxel spacing; voxels are accepted in increasing T through a
// monotone priority queue (a radix heap). `TracePath3DDiscrete` follows an arrival-time map
// downhill from an end point back to the seed, which yields the minimal path between them.
//
// Grids are flat buffers, x fastest, then y, then z. Positions are continuous voxel positions
// (voxel centres at whole numbers), as SharedImage::worldToPixel gives them.

#include <Eigen/Core>

#include <vector>

namespace Quorvane
{
	class Progress;
}

namespace Quorvane::LevelSet
{
	/// Fills `arrival` (dims.prod() elements) with the arrival times from `seeds`, moving at
	/// `speed` (one value per voxel, per unit of `spacing`). Voxels the front never reaches keep
	/// +∞. The seed voxels start at the distance from the seed position to their centre.
	/// - `endPoint`: when it lies inside the grid, the front stops once its voxel is accepted, so
	///   only what a path to it needs is computed (voxels left behind are +∞ or hold an upper bound).
	/// - `stopTime`: when not negative, the front stops at the first arrival time beyond it.
	/// - `mask` (optional, one byte per voxel): voxels with 0 are never entered.
	/// Seeds outside the grid are ignored; false when none lies inside or the arguments are unusable.
	/// Voxels whose speed is not positive (or NaN) are never entered.
	/// `progress` (may be null) moves with the voxels accepted of those the front can enter, or,
	/// with an end point or a stop time, with the front's time, whichever is further.
	template <typename T>
	bool FastMarching3D(T* arrival, const Eigen::Vector3i& dims, const std::vector<Eigen::Vector3d>& seeds,
						const T* speed, const Eigen::Vector3d& endPoint = Eigen::Vector3d::Constant(-1.0),
						T stopTime = T(-1), const unsigned char* mask = nullptr,
						const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones(), Progress* progress = nullptr);

	/// The discrete minimal path through `arrival` from `end` back to `start` (voxel positions,
	/// rounded to voxels): from the end voxel it repeatedly steps to the 26-neighbour with the
	/// smallest arrival time until the start voxel or a voxel without a smaller neighbour is reached.
	/// `path` receives the voxel centres visited, end first. True when the start voxel was reached;
	/// false (path empty) when either point lies outside the grid.
	template <typename T>
	bool TracePath3DDiscrete(const T* arrival, const Eigen::Vector3i& dims, const Eigen::Vector3d& start,
							 const Eigen::Vector3d& end, std::vector<Eigen::Vector3d>& path);
}
