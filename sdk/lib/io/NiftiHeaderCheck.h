#pragma once
// Checks the raw header of a single-file NIfTI-1 or NIfTI-2 image (.nii, or .nii.gz read
// through zlib) for what the library would otherwise repair on its own: a data offset inside the
// header, a dimension count outside 1..7, voxel sizes that are not finite, and transforms whose
// code says they hold the placement but whose values are not finite or not invertible.

#include <filesystem>
#include <string>

namespace Quorvane
{
	class NiftiHeaderCheck
	{
	public:
		/// Empty when the header is sound; otherwise what is wrong with it, for the user.
		static std::string problem(const std::filesystem::path& path);
	};
} // namespace Quorvane
