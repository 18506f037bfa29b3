#include "host/OutputTarget.h"

#include "sdk/lib/io/ImageFileIO.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	OutputTarget::OutputTarget(const std::vector<std::string>& inputs) : m_inputs(inputs.begin(), inputs.end()) {}

	bool OutputTarget::isInput(const fs::path& path) const
	{
		std::error_code ec;
		return std::any_of(m_inputs.begin(), m_inputs.end(),
						   [&](const fs::path& input) { return fs::equivalent(input, path, ec); });
	}

	std::string OutputTarget::problem(const fs::path& path) const
	{
		std::error_code ec;
		if (fs::is_symlink(path, ec))
			return "'" + path.string() + "' is a symbolic link; the host does not write through links";
		if (isInput(path))
			return "'" + path.string() + "' is an input file; the host never overwrites its inputs";
		if (fs::exists(path, ec) && !fs::is_regular_file(path, ec))
			return "'" + path.string() + "' exists and is not a regular file";
		return {};
	}

	fs::path OutputTarget::freeName(const fs::path& folder, const std::string& stem, const std::string& extension) const
	{
		fs::path candidate = folder / (stem + extension);
		for (int k = 1; isInput(candidate); ++k)
			candidate = folder / (stem + "-" + std::to_string(k) + extension);
		return candidate;
	}

	std::string OutputTarget::prepareFolder(const fs::path& folder)
	{
		std::error_code ec;
		if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
			return "output folder '" + folder.string() + "' is not a folder";
		fs::create_directories(folder, ec);
		if (ec || !fs::is_directory(folder, ec))
			return "cannot create output folder '" + folder.string() + "': " + (ec ? ec.message() : "not a folder");
		return {};
	}

	std::string OutputTarget::stem(const fs::path& path)
	{
		std::string name = path.filename().string();
		std::string lower = name;
		std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
		for (const std::string& ext : ImageFileIO::extensions())
			if (lower.size() > ext.size() && lower.ends_with(ext))
				return name.substr(0, name.size() - ext.size());
		return path.stem().string();
	}
}
