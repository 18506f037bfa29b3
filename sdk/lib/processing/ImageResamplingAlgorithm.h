#pragma once
// Resamples every frame of an image set onto another grid: the grid of a reference set's frame,
// a grid of given dimensions or of given spacing covering the frame's extent. World positions are
// kept: a target voxel takes the value that the input has at the same world point. Target voxels
// whose centre lies outside the input frame get the stored value 0. Element type, channels and
// value mapping stay those of the input.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/image/ImageDescriptor.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class ImageResamplingAlgorithm : public Algorithm
	{
	public:
		enum ResamplingMode : int
		{
			/// The grid (dimensions, spacing, matrix) of the reference set's frame of the same
			/// index, or of its only frame.
			Reference = 0,
			/// setTargetDimensions voxels over the frame's extent.
			TargetDimensions = 1,
			/// setTargetSpacing (or setTargetMinSpacing) over the frame's extent, rounded to whole
			/// voxels; the grid stays centred where the frame was.
			TargetSpacing = 2
		};

		enum InterpolationMode : int
		{
			Nearest = 0,
			Linear = 1
		};

		enum ReductionMode : int
		{
			/// Each target voxel samples the input at its centre.
			Lookup = 0,
			/// Where the target voxel is larger than the input voxels, it averages the input over
			/// its own extent, so downsampling does not alias.
			Average = 1
		};

		/// `reference` may be null when the grid is given by dimensions or spacing.
		explicit ImageResamplingAlgorithm(SharedImageSet* input, SharedImageSet* reference = nullptr);
		~ImageResamplingAlgorithm() override;

		/// One image set with at least one frame (resampled by dimensions or spacing), or two: the
		/// input and the reference whose grid it is resampled onto.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void setReference(SharedImageSet* reference) { m_reference = reference; }
		/// Switches to TargetDimensions with these voxel counts.
		void setTargetDimensions(const Eigen::Vector3i& dimensions);
		/// Switches to TargetSpacing with this spacing.
		void setTargetSpacing(const Eigen::Vector3d& spacing);
		/// Switches to TargetSpacing such that no axis is finer than `spacing`: finer axes take
		/// `spacing`, coarser ones keep theirs. False (nothing changed) for a spacing that is not
		/// positive and finite or without an input frame.
		bool setTargetMinSpacing(double spacing);

		/// Resamples every frame; into a new set handed out by takeOutput ("Create New Image"),
		/// or replacing the input's frames. Nothing is changed on failure.
		void compute() override;
		OwningDataList takeOutput() override;

		/// `frame` resampled onto the grid of `target` (its descriptor and matrix; only the
		/// geometry is used); null when the input has no pixels, the grid is invalid or memory
		/// runs out.
		static std::unique_ptr<SharedImage> resampleOnto(const SharedImage& frame, const ImageDescriptor& grid,
														 const Eigen::Matrix4d& gridMatrix, int interpolation,
														 int reduction);

		Parameter<bool> p_createNew{"Create New Image", true, this};
		Parameter<int> p_mode{"Resampling Mode", Reference, this};
		Parameter<int> p_interpolation{"Interpolation Mode", Linear, this};
		Parameter<int> p_reduction{"Reduction Mode", Average, this};

	private:
		/// The target grid of input frame `index`; false when the mode lacks what it needs.
		bool targetGrid(int index, ImageDescriptor& grid, Eigen::Matrix4d& matrix) const;

		SharedImageSet* m_input;
		SharedImageSet* m_reference;
		Eigen::Vector3i m_dimensions = Eigen::Vector3i::Ones();
		Eigen::Vector3d m_spacing = Eigen::Vector3d::Ones();
		std::unique_ptr<SharedImageSet> m_output;
	};
}
