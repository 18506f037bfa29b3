#pragma once
// Operations on every frame of an image set: cropping, resampling to a new spacing and range
// thresholding. Cropping and resampling keep the world position of the image content: a cropped
// or resampled frame's matrix is adjusted so that each remaining voxel maps to the world point it
// mapped to before. Run by key, the keys are "mode", "createNew" and the threshold's
// "insideInterval", "lowerThreshold" and "upperThreshold".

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
			/// An unsigned 8-bit mask of the first channel's true values: 1 inside the closed
			/// interval given by setRangeThresholdParams (or outside it), 0 elsewhere.
			RangeThreshold = 4,
			/// Removal of the voxels given by setCropParams at both sides of each axis.
			Crop = 6
		};

		BasicImageProcessing(SharedImageSet* images, int mode);

		/// Exactly one image set with at least one frame; the mode is then set by key.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Voxels removed at the low and at the high side of each axis.
		void setCropParams(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);
		/// Target spacing; each axis keeps its extent as closely as whole voxels allow.
		void setResampling(double spacingX, double spacingY, double spacingZ);
		/// Interval of the range threshold (true values, bounds included) and whether the voxels
		/// inside it (true) or outside it pass.
		void setRangeThresholdParams(bool inside, double lower, double upper);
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
		/// The range-thresholded mask of the frame, or null without pixels or memory.
		static std::unique_ptr<SharedImage> threshold(const SharedImage& frame, bool inside, double lower, double upper);

	private:
		SharedImageSet* m_images;
		int m_mode;
		bool m_createNew = false;
		Eigen::Vector3i m_lowerCrop = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_upperCrop = Eigen::Vector3i::Zero();
		Eigen::Vector3d m_spacing = Eigen::Vector3d::Ones();
		bool m_inside = true;
		double m_lower = 0.0;
		double m_upper = 0.0;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
