#pragma once
// NIfTI-1 and NIfTI-2 files (.nii, .nii.gz) as image sets, through nifticlib.
//
// - The fourth dimension becomes frames, the fifth (vector data) interleaved channels; RGB24 and
//   RGBA32 voxels become 3 or 4 unsigned 8-bit channels.
// - World coordinates: the files' RAS+ space is turned into the LPS+ space that MetaImage and
//   DICOM use (x and y negated), so that files of either format land in the same place. The
//   sform is used when present, else the qform, else the bare voxel size.
// - scl_slope and scl_inter (true = stored × slope + inter) become the value mapping of the
//   image descriptor: scale = 1 / slope, shift = −inter.

#include "sdk/lib/io/IoResult.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <filesystem>
#include <memory>

namespace Quorvane
{
	class NiftiIO
	{
	public:
		static IoResult<std::unique_ptr<SharedImageSet>> read(const std::filesystem::path& path);
		/// Writes all frames (of one descriptor) as one file; NIfTI-2 only when a dimension does
		/// not fit NIfTI-1. The file appears whole or not at all.
		static IoStatus write(const SharedImageSet& set, const std::filesystem::path& path);
	};
} // namespace Quorvane
