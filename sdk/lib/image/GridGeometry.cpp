#include "sdk/lib/image/GridGeometry.h"

#include <Eigen/Dense>

namespace Quorvane
{
	namespace
	{
		/// Image coordinates of voxel (0, 0, 0): frames are centred, so this is −(d − 1)/2 ⊙ s.
		Eigen::Vector3d firstVoxelInImage(const ImageDescriptor& d)
		{
			const Eigen::Vector3d dims = d.dimensions().cast<double>();
			return -((dims - Eigen::Vector3d::Ones()) * 0.5).cwiseProduct(d.spacing);
		}
	} // namespace

	Eigen::Matrix4d GridGeometry::frameMatrix(const ImageDescriptor& descriptor) const
	{
		// world = direction · image + t, and voxel 0 (image position f) sits at the origin.
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topLeftCorner<3, 3>() = direction;
		toWorld.topRightCorner<3, 1>() = origin - direction * firstVoxelInImage(descriptor);
		return toWorld.inverse();
	}

	GridGeometry GridGeometry::fromFrameMatrix(const Eigen::Matrix4d& matrix, const ImageDescriptor& descriptor)
	{
		const Eigen::Matrix4d toWorld = matrix.inverse();
		GridGeometry g;
		g.direction = toWorld.topLeftCorner<3, 3>();
		g.origin = toWorld.topRightCorner<3, 1>() + g.direction * firstVoxelInImage(descriptor);
		return g;
	}

	bool GridGeometry::isPlanar() const
	{
		constexpr double eps = 1e-12;
		return std::abs(origin.z()) < eps && std::abs(direction(2, 0)) < eps && std::abs(direction(2, 1)) < eps &&
		       std::abs(direction(0, 2)) < eps && std::abs(direction(1, 2)) < eps &&
		       std::abs(direction(2, 2) - 1) < eps;
	}
} // namespace Quorvane
