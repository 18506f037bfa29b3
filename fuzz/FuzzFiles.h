#pragma once
// Helpers for fuzz targets that read from files: one private folder per process, files in it
// rewritten for every input, and the console log switched off.

#include "sdk/core/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace FuzzFiles
{
	/// A folder of its own for this process, created on first use.
	inline const std::filesystem::path& folder()
	{
		static const std::filesystem::path path = []
		{
			Quorvane::Log::setConsoleEnabled(false);
			std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-fuzz-XXXXXX").string();
			if (!mkdtemp(pattern.data()))
				std::abort();
			return std::filesystem::path(pattern);
		}();
		return path;
	}

	/// Writes `bytes` to `name` in the folder, replacing what was there; returns the path.
	inline std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes)
	{
		const std::filesystem::path path = folder() / name;
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
		return path;
	}
}
