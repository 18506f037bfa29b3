#pragma once
// Writes one data item to a file, in the format its type calls for: ".mha" for image sets,
// ".ply" for meshes and point clouds (with the item's name as a header comment), ".csv" for
// vectors (tensors of order 1: one row of index and value per element).

#include "sdk/lib/io/IoResult.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace Quorvane
{
	class Data;
	class SharedImageSet;
}

namespace Quorvane::Host
{
	/// The extension (with its dot) of the file `writeData` writes for `item`; empty when the host
	/// has no file format for it.
	std::string extensionFor(const Data& item);

	/// The file name part for an output: `prefix`, followed by the item's name (characters other
	/// than letters, digits, '-', '_' and '.' become '_') when it has one.
	std::string outputStem(const std::string& prefix, const Data& item);

	/// Writes `item` to `path` (whole or not at all); the reason when nothing was written.
	IoStatus writeData(const Data& item, const std::filesystem::path& path);

	/// A checksum of the modality, the frames' geometry and value mapping and their pixel content,
	/// to tell whether an input changed in place.
	uint64_t contentChecksum(const SharedImageSet& set);
}
