#pragma once
// Writes a file whole or not at all: the bytes go to a temporary file that replaces the target
// only once everything was written, so a failed write never leaves a half-written file behind.

#include "sdk/lib/io/IoResult.h"

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>

namespace Quorvane
{
	/// Writes the parts back to back; failures are logged under `category`.
	IoStatus saveFileAtomically(const std::filesystem::path& path, std::initializer_list<std::span<const char>> parts,
								std::string_view category);
}
