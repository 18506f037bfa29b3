#pragma once
// Applies a mask to every frame of an image set: voxels where the mask's first channel is 0 get
// the true value 0, the others keep theirs. The mask is a second image set (one frame serves
// every frame, otherwise frame i masks frame i); on another grid it is looked up by world
// position (nearest voxel, outside it counts as 0). On request the result is cropped to the
// bounding box of the mask's inside.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class ApplyMaskAlgorithm : public Algorithm
	{
	public:
		ApplyMaskAlgorithm(SharedImageSet* images, SharedImageSet* mask);
		~ApplyMaskAlgorithm() override;

		/// Exactly two image sets, the images and the mask, each with at least one frame; the mask
		/// holds one frame or as many as the images.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Masks every frame; into a new set handed out by takeOutput ("Create new image"), or in
		/// place. A frame whose mask is empty cannot be cropped: status 2 and nothing changed.
		void compute() override;
		OwningDataList takeOutput() override;

		/// A copy of `frame` with the voxels outside `mask` set to the true value 0; null without
		/// pixels or memory.
		static std::unique_ptr<SharedImage> apply(const SharedImage& frame, const SharedImage& mask);

		Parameter<bool> p_cropAutomatically{"Crop automatically", false, this};
		Parameter<bool> p_createNew{"Create new image", true, this};

	private:
		SharedImageSet* m_images;
		SharedImageSet* m_mask;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
