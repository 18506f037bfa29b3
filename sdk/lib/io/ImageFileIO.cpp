#include "sdk/lib/io/ImageFileIO.h"

#include "sdk/lib/io/MetaImageIO.h"
#include "sdk/lib/io/NiftiIO.h"
#include "sdk/lib/io/PngIO.h"

#include <fmt/format.h>

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view imageFileIOCategory = "ImageFileIO";
	}

	ImageFileIO::Format ImageFileIO::formatOf(const std::filesystem::path& path)
	{
		std::string name = path.filename().string();
		std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
		const auto endsWith = [&](std::string_view ext) { return name.size() > ext.size() && name.ends_with(ext); };
		if (endsWith(".mha") || endsWith(".mhd"))
			return Format::MetaImage;
		if (endsWith(".nii") || endsWith(".nii.gz"))
			return Format::Nifti;
		if (endsWith(".png"))
			return Format::Png;
		return Format::Unknown;
	}

	std::vector<std::string> ImageFileIO::extensions()
	{
		return {".mha", ".mhd", ".nii", ".nii.gz", ".png"};
	}

	IoResult<std::unique_ptr<SharedImageSet>> ImageFileIO::read(const std::filesystem::path& path)
	{
		switch (formatOf(path))
		{
		case Format::MetaImage:
			return MetaImageIO::read(path);
		case Format::Nifti:
			return NiftiIO::read(path);
		case Format::Png:
			return PngIO::read(path);
		case Format::Unknown:
			break;
		}
		return IoResult<std::unique_ptr<SharedImageSet>>::failure(
		    imageFileIOCategory,
		    fmt::format("Cannot read \"{}\": unknown image file type (known: .mha, .mhd, .nii, .nii.gz, .png)",
		                path.string()));
	}

	IoStatus ImageFileIO::write(const SharedImageSet& set, const std::filesystem::path& path)
	{
		switch (formatOf(path))
		{
		case Format::MetaImage:
			return MetaImageIO::write(set, path);
		case Format::Nifti:
			return NiftiIO::write(set, path);
		case Format::Png:
			return PngIO::write(set, path);
		case Format::Unknown:
			break;
		}
		return IoStatus::failure(
		    imageFileIOCategory,
		    fmt::format("Cannot write \"{}\": unknown image file type (known: .mha, .mhd, .nii, .nii.gz, .png)",
		                path.string()));
	}
} // namespace Quorvane
