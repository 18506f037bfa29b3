#pragma once
// Label bytes shared by the preparation and the accept of the random-walker segmentation: the
// tentative mark of a shown result and the labels that objects accepted before keep.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <cstddef>
#include <cstdint>

namespace Quorvane::SegmentationLabels
{
	/// Marks the outline of a shown result until it is accepted or cleared.
	inline constexpr uint8_t tentativeMark = 255;

	/// The image as an unsigned 8-bit label frame; null for any other element type.
	inline TypedImage<uint8_t>* asLabels(MemImage* image) { return dynamic_cast<TypedImage<uint8_t>*>(image); }

	/// Plane i of the label snapshot of the last accept, when it matches the label frame.
	inline const uint8_t* snapshotPlane(const SharedImageSet* snapshot, const SharedImageSet& labels, int i,
										size_t voxels)
	{
		if (!snapshot || snapshot->size() != labels.size())
			return nullptr;
		const TypedImage<uint8_t>* plane = asLabels(snapshot->mem(i));
		return plane && plane->elementCount() == voxels ? plane->pointer() : nullptr;
	}

	/// Whether a voxel keeps the label an earlier accept gave another object: the snapshot holds
	/// such a label there (accepted objects have labels below the current object's L) and the
	/// voxel has not been cleared since. Seeds painted over an accepted object do not erase it;
	/// voxels cleared since, and voxels the snapshot saw unlabelled or seeded (a frame not
	/// accepted yet), follow the new result.
	inline bool keepsAcceptedLabel(uint8_t snapshot, uint8_t current, uint8_t L)
	{
		return current != 0 && snapshot != 0 && snapshot != L && snapshot != uint8_t(L + 1) &&
			   snapshot != tentativeMark;
	}
}
