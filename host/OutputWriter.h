#pragma once
// Writes one data item to a file named after `baseName` in `folder`, the extension chosen by the
// item's type: ".mha" for image sets, ".ply" for meshes and point clouds, ".csv" for tables.

#include "sdk/lib/io/IoResult.h"

#include <cstdint>
#include <string>

namespace Quorvane
{
	class Data;
	class SharedImageSet;
}

namespace Quorvane::Host
{
	/// The path written, or the reason nothing was written.
	IoResult<std::string> writeData(const Data& item, const std::string& folder, const std::string& baseName);

	/// A checksum of the pixel content of every frame, to tell whether an input changed.
	uint64_t contentChecksum(const SharedImageSet& set);
}
