#pragma once
// Blood vessels from two MR volumes of the same region (typically without and with contrast):
// inside a brain mask made from a label map, the first volume is subtracted from the second, the
// difference is smoothed by GPU anisotropic diffusion, mapped onto 0 … 1 and thresholded at
// "Threshold". The result is a label map on the grid of the first volume. The brain mask is the
// label map thresholded, closed, meshed and filled (which closes its cavities) and dilated; an
// optional second label map is cut out of it, keeping the largest remaining region, opened.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class BrainVesselSegmentationAlgorithm : public Algorithm
	{
	public:
		/// None of the sets is owned; all must outlive the algorithm. `secondLabels` may be null.
		BrainVesselSegmentationAlgorithm(const SharedImageSet* first, const SharedImageSet* second,
										 const SharedImageSet* brainLabels, const SharedImageSet* secondLabels);
		~BrainVesselSegmentationAlgorithm() override;

		/// Three or four items: exactly two MR volumes and one or two LABEL volumes, each kind in
		/// the order of the list.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// The unsigned 8-bit brain mask on the grid of `brainLabels`, without the voxels of
		/// `secondLabels` (any element type; resampled onto that grid when it differs) when given.
		/// Null (logged) when the mask comes out empty or a step fails.
		static std::shared_ptr<SharedImage> processBrainMask(const SharedImage& brainLabels, const SharedImage* secondLabels);

		/// Status 0 on success; 2 when an input is missing, the volumes' grids cannot be brought
		/// together, the brain mask is empty, or a step fails (logged).
		void compute() override;
		/// The vessel label map in a one-frame set; afterwards the algorithm no longer holds it.
		OwningDataList takeOutput() override;

		Parameter<double> p_threshold{"Threshold", 0.45, this};

	private:
		void computeVessels();

		const SharedImageSet* m_first;
		const SharedImageSet* m_second;
		const SharedImageSet* m_brainLabels;
		const SharedImageSet* m_secondLabels;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
