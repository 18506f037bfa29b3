#pragma once
// Tests and repairs of label maps against the image they label: one unsigned 8-bit channel per
// frame, modality LABEL, and frame by frame the image's grid, spacing and pose.

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>

namespace Quorvane
{
	class GlView;
	class SharedImage;
	class SharedImageSet;
}

namespace Quorvane::Seg
{
	/// Result codes of `isCompatibleLabelMap`.
	enum LabelMapCompatibility : int
	{
		Compatible = 0,
		NotLabelModality = 1,
		NotUnsigned8Bit = 2,
		NotOneChannel = 3,
		GridMismatch = 4,
		FrameCountMismatch = 5,
		SpacingMismatch = 6
	};

	/// What keeps `labels` from labelling `image`, as a code of LabelMapCompatibility; the first
	/// failing test decides. `relaxed` skips the modality, frame-count and exact-spacing tests
	/// and compares only the frames both sets have.
	int isCompatibleLabelMap(const SharedImageSet& image, const SharedImageSet& labels, bool relaxed);

	/// Makes `labels` fit `image` in place: orientation flag, frame count (surplus frames removed,
	/// missing ones added as zeros), modality LABEL, each frame's spacing and matrix, and the
	/// image's descriptive information. Pixels and dimensions of existing frames stay.
	void ensureCompatibleLabelMap(const SharedImageSet& image, SharedImageSet& labels);

	/// A new label map of zeros that fits `image`.
	std::unique_ptr<SharedImageSet> createCompatibleLabelMap(const SharedImageSet& image);

	/// Continuous pixel coordinates of `frame` at a world point, shifted by +0.5 on every axis so
	/// that truncation gives the pixel index.
	Eigen::Vector3d getPixelCoordinatesAt(const SharedImage& frame, const Eigen::Vector3d& world);

	/// The same for a point picked in `view`. In a 3D volume view the point is first moved onto
	/// the first visible surface under its view pixel, one world unit beyond it (away from the
	/// given point), so that the pick lands inside the surface voxel. When the volume view shows
	/// no surface there, every coordinate is NaN.
	Eigen::Vector3d getPixelCoordinatesAt(const SharedImage& frame, const GlView& view, const Eigen::Vector3d& world);

	/// Channel 0 of the unsigned 8-bit pixel of `frame` at a world point; nothing when the frame
	/// has no such CPU image or the point lies outside it.
	std::optional<uint8_t> getValueAt(const SharedImage& frame, const Eigen::Vector3d& world);

	/// The same for a point picked in `view` (see getPixelCoordinatesAt); nothing also when a
	/// volume view shows no surface under the point.
	std::optional<uint8_t> getValueAt(const SharedImage& frame, const GlView& view, const Eigen::Vector3d& world);
}
