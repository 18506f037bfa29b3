#pragma once
// Geometric operations on every frame of an image set: cropping and resampling to a new spacing.
// Both keep the world position of the image content: a cropped or resampled frame's matrix is
// adjusted so that each remaining voxel maps to the world point it mapped to before.

#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class BasicImageProcessing : public Algorithm
	{
	public:
		enum Mode : int
		{
			/// Linear resampling to the spacing given by setResampling.
			Resampling = 1,
			/// Removal of the voxels given by setCropParams at both sides of each axis.
			Crop = 6
		};

		BasicImageProcessing(SharedImageSet* images, int mode);

		/// Voxels removed at the low and at the high side of each axis.
		void setCropParams(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);
		/// Target spacing; each axis keeps its extent as closely as whole voxels allow.
		void setResampling(double spacingX, double spacingY, double spacingZ);
		/// With true the results go into a new set (see takeOutput); with false, the default, the
		/// frames of the input set are replaced.
		void setCreateNew(bool createNew) { m_createNew = createNew; }

		void compute() override;
		/// The new set when created with setCreateNew(true) and computed; otherwise empty.
		OwningDataList takeOutput() override;

		/// The cropped frame, or null when the box does not fit the frame or memory runs out.
		static std::unique_ptr<SharedImage> crop(const SharedImage& frame, const Eigen::Vector3i& lower,
												 const Eigen::Vector3i& upper);
		/// The frame resampled to `spacing`, or null for a spacing that is not positive and finite,
		/// a result too large to address, or when memory runs out.
		static std::unique_ptr<SharedImage> resample(const SharedImage& frame, const Eigen::Vector3d& spacing);

	private:
		SharedImageSet* m_images;
		int m_mode;
		bool m_createNew = false;
		Eigen::Vector3i m_lower = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_upper = Eigen::Vector3i::Zero();
		Eigen::Vector3d m_spacing = Eigen::Vector3d::Ones();
		std::unique_ptr<SharedImageSet> m_output;
	};
}
