#include "sdk/core/Filesystem.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Quorvane::Filesystem
{
	bool Path::exists() const
	{
		std::error_code ec;
		return !m_path.empty() && fs::exists(m_path, ec);
	}

	bool Path::isFile() const
	{
		std::error_code ec;
		return !m_path.empty() && fs::is_regular_file(m_path, ec);
	}

	bool Path::isDirectory() const
	{
		std::error_code ec;
		return !m_path.empty() && fs::is_directory(m_path, ec);
	}

	std::string Path::fileName() const
	{
		return fs::path(m_path).filename().string();
	}

	std::string Path::baseName() const
	{
		return fs::path(m_path).stem().string();
	}

	std::string Path::extension() const
	{
		std::string ext = fs::path(m_path).extension().string();
		return ext.empty() ? ext : ext.substr(1);
	}

	std::string Path::makeNative() const
	{
		if (m_path.empty())
			return {};
		return fs::path(m_path).lexically_normal().make_preferred().string();
	}

	bool Directory::exists() const
	{
		return m_path.isDirectory();
	}

	bool Directory::create() const
	{
		if (m_path.string().empty())
			return false;
		std::error_code ec;
		fs::create_directories(m_path.string(), ec);
		return exists();
	}

	std::vector<Path> Directory::scan(const std::string& filter, Order order) const
	{
		std::vector<Path> entries;
		std::error_code ec;
		fs::directory_iterator it(m_path.string(), ec);
		if (ec)
			return entries;
		// Incrementing with an error code: an entry vanishing mid-scan must not throw.
		for (; !ec && it != fs::directory_iterator(); it.increment(ec))
		{
			std::string name = it->path().filename().string();
			if (filter.empty() || fnmatch(filter.c_str(), name.c_str(), 0) == 0)
				entries.emplace_back(it->path().string());
		}
		if (order == Order::ByName)
			std::sort(entries.begin(), entries.end(),
					  [](const Path& a, const Path& b) { return a.fileName() < b.fileName(); });
		return entries;
	}

	bool File::exists() const
	{
		return m_path.isFile();
	}

	bool File::remove() const
	{
		if (!exists())
			return false;
		std::error_code ec;
		return fs::remove(m_path.string(), ec) && !ec;
	}
}
