#pragma once
// Placements of a label frame against the grid of an image frame whose matrix is the identity
// (spacing 1), with what the grid rule says of each: a tolerance of a tenth of a voxel, so a
// twentieth of a voxel is still on the grid; half a voxel, a flip, a turn of 5° or a spacing 1 %
// larger is not. For algorithms that take labels voxel for voxel.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace TestSupport
{
	struct LabelGridPlacement
	{
		const char* name;
		Eigen::Matrix4d matrix; ///< the label frame's world-to-image matrix
		double spacing;			///< the label frame's spacing on every axis
		const char* refusal;	///< what a refusal says differs; null on the grid
	};

	inline std::vector<LabelGridPlacement> labelGridPlacements()
	{
		const auto moved = [](double x, double y)
		{
			Eigen::Affine3d a(Eigen::Translation3d(x, y, 0.0));
			return Eigen::Matrix4d(a.matrix());
		};
		Eigen::Matrix4d flipped = Eigen::Matrix4d::Identity();
		flipped(0, 0) = -1.0;
		const Eigen::Matrix4d turned =
			Eigen::Affine3d(Eigen::AngleAxisd(5.0 * EIGEN_PI / 180.0, Eigen::Vector3d::UnitZ())).matrix();
		const char* off = "its voxels lie up to";
		return {
			{"on the grid", Eigen::Matrix4d::Identity(), 1.0, nullptr},
			{"moved a twentieth of a voxel", moved(0.05, 0.0), 1.0, nullptr},
			{"moved half a voxel", moved(0.5, 0.0), 1.0, off},
			{"moved one voxel", moved(0.0, 1.0), 1.0, off},
			{"flipped left to right", flipped, 1.0, off},
			{"turned by 5 degrees", turned, 1.0, off},
			{"spacing 1.01", Eigen::Matrix4d::Identity(), 1.01, "its voxel spacing is"},
		};
	}
}
