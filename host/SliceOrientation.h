#pragma once
// How "quorvane slice" lays a slice out in its picture, from the directions of the image's voxel
// axes in the patient's LPS world (x towards the patient's left, y posterior, z superior).
// Each voxel axis runs along the patient axis it is closest to when it lies within 45° of it;
// then the slice is axial, coronal or sagittal and drawn in the radiological convention:
//   axial     patient left on the right, anterior up
//   coronal   patient left on the right, superior up
//   sagittal  anterior on the left, superior up
// Otherwise the slice is oblique and drawn as stored: its first in-plane voxel axis to the right,
// the second downwards.

#include <Eigen/Core>

#include <QImage>

#include <string>

namespace Quorvane::Host
{
	struct SliceOrientation
	{
		std::string name;            ///< "axial", "coronal", "sagittal"; "oblique" when none fits
		std::string layout;          ///< what the picture's sides show, e.g. "patient left on the right, anterior up"
		bool transposed = false;     ///< the second in-plane voxel axis runs across the picture
		bool mirroredAcross = false; ///< the axis across the picture runs right to left
		bool mirroredDown = false;   ///< the axis down the picture runs bottom to top
	};

	/// The layout of slices across voxel axis `axis`; `voxelAxesInWorld` holds the world direction
	/// of each voxel axis in its columns.
	SliceOrientation sliceOrientation(const Eigen::Matrix3d& voxelAxesInWorld, int axis);

	/// A picture drawn with the first in-plane voxel axis to the right and the second downwards,
	/// laid out as `orientation` says.
	QImage orientPicture(const QImage& asStored, const SliceOrientation& orientation);
}
