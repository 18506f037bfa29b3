#pragma once
// A file path in a per-process scratch folder under the system's temporary directory, so tests
// that run in parallel never share files.

#include <unistd.h>

#include <filesystem>
#include <string>

namespace TestSupport
{
	/// `name` inside "<temp>/<folder>-<pid>", the folder created on first use.
	inline std::filesystem::path scratchPath(const std::string& folder, const std::string& name)
	{
		const auto dir = std::filesystem::temp_directory_path() / (folder + "-" + std::to_string(::getpid()));
		std::filesystem::create_directories(dir);
		return dir / name;
	}
}
