#pragma once
// Measures each frame of a label map on the GPU: the value sum scaled to an area (2D, in square
// units of the spacing) or a volume (3D, cubic units), and the centre of gravity weighted by the
// values, in pixel units (voxel centres at i + 0.5) and as a world pose. For a map of one label
// value these are the area or volume (times the value) and the centroid of that label.

#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class SegmentationReductionsAlgorithm : public Algorithm
	{
	public:
		explicit SegmentationReductionsAlgorithm(SharedImageSet* input);
		~SegmentationReductionsAlgorithm() override;

		/// Exactly one item, an image set holding at least one image.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 3 without input or images; 1 when a frame cannot be measured on the GPU; else 0.
		/// A frame without any non-zero value has sum 0 and no centre of gravity (NaN, with a warning).
		void compute() override;

		const std::vector<double>& sums() const { return m_sums; }
		const std::vector<Eigen::Vector3d>& centersOfGravityPixels() const { return m_centersOfGravityPixels; }
		/// Per frame, the frame's image-to-world matrix translated to the centre of gravity.
		std::vector<Eigen::Matrix4d> centersOfGravityWorld() const;

	private:
		SharedImageSet* m_input;
		std::vector<Eigen::Vector3d> m_centersOfGravityPixels;
		std::vector<double> m_sums;
	};
}
