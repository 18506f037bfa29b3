#pragma once
// MetaImage files as image sets. Reading accepts 1 to 4 dimensions (a 4D file becomes a sequence
// of volumes), every element type of the image model, interleaved channels, either byte order,
// zlib compression and LOCAL, separate or listed data files. Writing makes a .mha with the data
// behind the header, or a .mhd with a .raw (.zraw when compressed) beside it.
//
// World coordinates are those of the file: Offset is the centre of the first voxel, and the
// TransformMatrix gives the direction of each grid axis.

#include "sdk/lib/io/IoResult.h"
#include "sdk/lib/io/MetaImageReader.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <filesystem>
#include <memory>

namespace Quorvane
{
	class MetaImageIO
	{
	public:
		struct WriteOptions
		{
			bool compress = false;
			bool bigEndian = false;
		};

		static IoResult<std::unique_ptr<SharedImageSet>> read(const std::filesystem::path& path);
		/// The image set of a parsed file.
		static IoResult<std::unique_ptr<SharedImageSet>> toImageSet(MetaImageContent content);

		/// Writes every frame (all of one descriptor; several frames become a 4D file). The file
		/// appears whole or not at all.
		static IoStatus write(const SharedImageSet& set, const std::filesystem::path& path, WriteOptions options);
		static IoStatus write(const SharedImageSet& set, const std::filesystem::path& path)
		{
			return write(set, path, WriteOptions());
		}
	};
} // namespace Quorvane
