#pragma once
// Writes a file whole or not at all: the bytes go to a temporary file that replaces the target
// only once everything was written, so a failed write never leaves a half-written file behind.

#include "sdk/lib/io/IoResult.h"

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace Quorvane
{
	/// Writes the parts back to back; failures are logged under `category`.
	IoStatus saveFileAtomically(const std::filesystem::path& path, std::initializer_list<std::span<const char>> parts,
								std::string_view category);

	/// One file of a set written together: its path and its bytes, the parts back to back.
	struct AtomicFileContent
	{
		std::filesystem::path path;
		std::vector<std::span<const char>> parts;
	};

	/// Writes files that belong together (a header and its data file): every file is written to
	/// its temporary first, and the targets are replaced in the order given only once all were
	/// written, so a failure while writing (a full disk, a target that is a folder) changes none of
	/// them. Failures are logged under `category`.
	IoStatus saveFilesAtomically(std::span<const AtomicFileContent> files, std::string_view category);
}
