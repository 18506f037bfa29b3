#pragma once
// The interactive segmentation with a seeded watershed instead of the random walker: the seeds
// of the focused label frame are flooded over the image, the flooded object (label L) becomes the
// probability map, and its outline inside the crop box is marked with the tentative value 255.
// Accepting, statistics and seed initialisation are those of the base.

#include "interactive/InteractiveSegmentationAlgorithm.h"

namespace Quorvane
{
	class InteractiveSegmentationWatershedAlgorithm : public InteractiveSegmentationAlgorithm
	{
	public:
		using InteractiveSegmentationAlgorithm::InteractiveSegmentationAlgorithm;

		/// The same data as the random-walker variant.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Floods the seeds; status 0 when the result was stored, else the failure.
		void compute() override;
	};
}
