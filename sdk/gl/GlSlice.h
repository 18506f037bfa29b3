#pragma once
// What a slice view shows: an image set and the plane through it. The plane starts aligned with
// one of the axes of the set's focused frame, through the frame's centre, covering the frame; the
// current slice is the frame's voxel index along that axis nearest to the plane's centre.

#include "sdk/gl/Slice.h"

namespace Quorvane
{
	class SharedImageSet;
	class SharedImage;

	class GlSlice
	{
	public:
		GlSlice() = default;

		SharedImageSet* imageData() const { return m_data; }
		/// Shows `data` (not owned; null for none) across its frame axis `axis` (0 x, 1 y, 2 z),
		/// through the frame's middle slice.
		void setImageData(SharedImageSet* data, int axis = 2);

		const Slice& slice() const { return m_slice; }
		/// Any plane; the current slice then follows its centre.
		void setSlice(const Slice& slice) { m_slice = slice; }
		/// The slice's matrix (slice to world).
		const Eigen::Matrix4d& matrix() const { return m_slice.matrix(); }

		/// The frame axis the plane steps along.
		int axis() const { return m_axis; }
		/// Voxel index of the focused frame along the axis at the plane's centre; −1 without data.
		int currentSlice() const;
		/// Number of voxels of the focused frame along the axis; 0 without data.
		int numberOfSlices() const;
		/// Moves the plane along its normal to the centre of voxel layer `index`; false (nothing
		/// changed) outside the frame.
		bool setCurrentSlice(int index);

	private:
		SharedImage* frame() const;

		SharedImageSet* m_data = nullptr;
		int m_axis = 2;
		Slice m_slice;
	};
}
