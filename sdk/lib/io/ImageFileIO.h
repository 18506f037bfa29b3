#pragma once
// Reads and writes image sets by file extension: .mha and .mhd (MetaImage), .nii and .nii.gz
// (NIfTI), .png. Extensions are matched without regard to case.

#include "sdk/lib/io/IoResult.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class ImageFileIO
	{
	public:
		enum class Format
		{
			Unknown,
			MetaImage,
			Nifti,
			Png
		};

		/// The format of a file name, by its extension.
		static Format formatOf(const std::filesystem::path& path);
		/// The extensions handled, with their dot (".nii.gz" included).
		static std::vector<std::string> extensions();

		static IoResult<std::unique_ptr<SharedImageSet>> read(const std::filesystem::path& path);
		/// Every file `read` reads for `path`: the path itself, and for a MetaImage header the data
		/// files it names (those that can be found).
		static std::vector<std::filesystem::path> filesRead(const std::filesystem::path& path);
		static IoStatus write(const SharedImageSet& set, const std::filesystem::path& path);
	};
} // namespace Quorvane
