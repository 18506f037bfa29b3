#pragma once
// Placement of a voxel grid as image files describe it: the world position of the centre of
// voxel (0, 0, 0) and the world direction of each grid axis (the columns of `direction`), with
// the spacing kept in the image descriptor. Converts to and from the frame matrix of
// SharedImage, which is centred on the frame and maps world into image coordinates.

#include "sdk/lib/image/ImageDescriptor.h"

#include <Eigen/Core>

namespace Quorvane
{
	struct GridGeometry
	{
		Eigen::Matrix3d direction = Eigen::Matrix3d::Identity();
		Eigen::Vector3d origin = Eigen::Vector3d::Zero();

		/// The world-to-image matrix of a frame with this placement and descriptor.
		Eigen::Matrix4d frameMatrix(const ImageDescriptor& descriptor) const;
		/// The placement of a frame with this world-to-image matrix and descriptor.
		static GridGeometry fromFrameMatrix(const Eigen::Matrix4d& matrix, const ImageDescriptor& descriptor);
		/// Whether the grid lies in the world's z = 0 plane with its third axis along z, so that
		/// a 2D file format can hold it.
		bool isPlanar() const;
	};
} // namespace Quorvane
