#pragma once
// What a host run may leave behind only by fault: the files it writes for a moment.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace HostTest
{
	/// Part files and the output folder's probe below `root` (folders the test user may not
	/// enter are passed over).
	inline std::vector<std::string> leftoverTemporaries(const std::filesystem::path& root)
	{
		namespace fs = std::filesystem;
		std::vector<std::string> found;
		std::error_code ec;
		for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
			 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
		{
			const std::string name = it->path().filename().string();
			if (name.ends_with(".part") || name.starts_with(".quorvane-probe-"))
				found.push_back(it->path().string());
		}
		return found;
	}
}
