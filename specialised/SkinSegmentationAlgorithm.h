#pragma once
// Turns a CT or MR volume into a one-label map of the body, everything enclosed by the skin
// included (label 1, "Skin"), and on request a point cloud of subvoxel points on the skin. The
// volume is thresholded, one connected region kept and closed, and the background pockets that do
// not reach the volume border are filled (the borders of the axis that runs along the body are
// exempt, so air in the bowel that reaches the first or last slice is filled too). Work on a
// resampled copy is brought back to the input grid and refined there by image matting.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/processing/ImageResizing.h"

#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class PointCloud;
	class SharedImageSet;

	class SkinSegmentationAlgorithm : public Algorithm
	{
	public:
		explicit SkinSegmentationAlgorithm(const SharedImageSet& input);
		~SkinSegmentationAlgorithm() override;

		/// Exactly one item, a CT or MR volume.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 0 with the label map (and point cloud) as output; 1 (logged) when a step fails or
		/// a setting cannot be used: a non-finite threshold, a "resampleSpacing" that leaves fewer
		/// than 4 voxels along an axis, a size or "paddingMode" outside its published range, or a
		/// threshold that leaves no body or nothing but body (no label map then). "closingKernelSize"
		/// and "mattingKernelSize" below 1 switch their step off.
		void compute() override;
		/// Points on the skin of the current label map, in the input's centred image coordinates,
		/// placed in the world by the input's matrix; nothing without a label map.
		void refineSubvoxel();
		/// The label map and, when there is one, the point cloud after it.
		OwningDataList takeOutput() override;

		/// The threshold that compute uses: the set value, −400 for CT, else two thirds of the
		/// mean true value of 8- and 16-bit unsigned frames (for others, the true value of the
		/// stored value 20).
		double effectiveThreshold() const;

		Parameter<std::optional<double>> threshold{"threshold", std::optional<double>(), this};
		Parameter<double> resampleSpacing{"resampleSpacing", 0.0, this};
		Parameter<bool> padding{"padding", false, this};
		Parameter<int> paddingSize{"paddingSize", 2, this};
		Parameter<ImageProcessing::PaddingMode> paddingMode{"paddingMode", ImageProcessing::Minimum, this};
		Parameter<int> closingKernelSize{"closingKernelSize", 3, this};
		Parameter<int> mattingKernelSize{"mattingKernelSize", 11, this};
		Parameter<bool> applySubvoxelRefinement{"applySubvoxelRefinement", false, this};
		Parameter<double> subvoxelRefinementContrast{"subvoxelRefinementContrast", 0.1, this};

	private:
		void computeSteps();
		/// Why the settings cannot be used with threshold `threshold` on this input (a
		/// non-finite threshold, a value outside its published range); empty when they can.
		std::string unusableSettings(double threshold) const;
		/// Sets the background pockets of the label map's focused frame to 1; false without memory.
		bool fillPockets(const Eigen::Matrix4d& matrix);
		/// The label map brought back onto the input grid (and matted); null leaves it as it is.
		std::unique_ptr<SharedImageSet> backToInputGrid();

		const SharedImageSet& m_input;
		std::unique_ptr<SharedImageSet> m_labelMap;
		std::unique_ptr<PointCloud> m_pointCloud;
	};
}
