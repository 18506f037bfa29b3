#pragma once
// Reads the header and the raw element data of a MetaImage file, from disk or from memory.
// Every size the header claims is checked against the bytes actually present before anything
// is allocated, only the bytes the header describes are read, and separate data files must lie
// inside the header's folder.

#include "sdk/lib/io/IoResult.h"
#include "sdk/lib/io/MetaImageHeader.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

namespace Quorvane
{
	/// A parsed header with its element data, uncompressed and in the machine's byte order.
	struct MetaImageContent
	{
		MetaImageHeader header;
		std::vector<std::byte> data;
	};

	class MetaImageReader
	{
	public:
		/// Reads the header of a file and the element data it describes, from the same file or the
		/// data files it names; data shorter than described are refused.
		static IoResult<MetaImageContent> readFile(const std::filesystem::path& path);
		/// Parses a whole MetaImage file held in memory. Separate data files are looked up in
		/// `folder`; with an empty `folder` only LOCAL data is accepted.
		static IoResult<MetaImageContent> parse(std::span<const std::byte> content,
		                                        const std::filesystem::path& folder);

		/// The separate data files a MetaImage file reads its voxels from (ElementDataFile, or the
		/// files of a LIST), as the reader resolves them; none for data in the file itself.
		static IoResult<std::vector<std::filesystem::path>> dataFiles(const std::filesystem::path& path);

		/// The path of a data file named in a header, or an error when the name is absolute or
		/// leaves the header's folder.
		static IoResult<std::filesystem::path> resolveDataFile(const std::filesystem::path& folder,
		                                                       const std::string& name);
	};
} // namespace Quorvane
