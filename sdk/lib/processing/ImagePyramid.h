#pragma once
// A pyramid of ever coarser copies of one image frame. Level 0 is the frame itself (writing into
// it writes into the frame); each further level halves every axis longer than one voxel
// (rounding up) and doubles its spacing. Intensity levels average the voxels they cover; label
// levels keep the most frequent non-zero label among them, so thin seed strokes survive.

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;

	class ImagePyramid
	{
	public:
		/// `isLabelMap` selects the label reduction; `reduceSlices` lets volumes shrink along z as
		/// well; `scaleSpacing` gives coarse levels the spacing that keeps the frame's extent.
		ImagePyramid(SharedImage* image, bool isLabelMap, bool reduceSlices = true, bool scaleSpacing = true);
		~ImagePyramid();
		ImagePyramid(const ImagePyramid&) = delete;
		ImagePyramid& operator=(const ImagePyramid&) = delete;

		/// Creates levels until there are `count` or no axis can be halved any more; returns the
		/// number of levels held (0 over a null image or one without CPU data).
		int createLevels(int count);
		int levelCount() const { return int(m_levels.size()); }
		/// Level k, or null when there is no such level.
		SharedImage* level(int k) const;
		/// Overwrites level k - 1 with level k resampled (linearly) to its grid.
		void propagateUp(int k);

	private:
		SharedImage* m_image;
		bool m_isLabelMap;
		bool m_reduceSlices;
		bool m_scaleSpacing;
		/// Levels 1 and above; level 0 is `m_image`.
		std::vector<std::unique_ptr<SharedImage>> m_coarse;
		std::vector<SharedImage*> m_levels;
	};
}
