#pragma once
// Checks the raw header of a single-file NIfTI-1 or NIfTI-2 image (.nii, or .nii.gz read
// through zlib) for numbers out of range, which the library would otherwise repair on its own or
// read at a guessed place: a magic other than the single file's (a damaged one makes the library
// read the older format, without value scaling and transforms), a data offset inside the header,
// past the end of the file or not a whole byte, a dimension count outside 1..7 or a size below 1,
// a bitpix that is not the data type's, a value scaling that is not finite, voxel sizes that are
// not finite (or not positive where they place the voxels), transforms whose code says they hold
// the placement but whose values are not finite or not invertible, a qform quaternion longer
// than a float's rounding allows (the library would scale it into another rotation) or a qfac
// (pixdim[0]) other than 1, -1 or 0, transform codes and spatial unit codes the format does not
// define (the library uses a transform of any positive code and reads unknown units as
// millimetres), and a header cut short.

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
