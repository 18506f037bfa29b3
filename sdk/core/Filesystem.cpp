/*
 * Answers questions about paths and works on directories and files, using the error-code overloads
 * of std::filesystem and plain POSIX calls. `Directory` and `File` rest on the checks in `Path`,
 * where a failed query counts as false. `File::readAll` works on one open descriptor instead, and
 * it tells its caller the reason for a failure.
 */
#include "sdk/core/Filesystem.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Quorvane::Filesystem
{
	bool Path::exists() const
	{
		std::error_code ec;
		// Links are followed, so a link whose target is gone counts as not existing.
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
		// A name such as ".profile" has no extension, and "name." gives the extension ".", which
		// becomes empty here.
		return ext.empty() ? ext : ext.substr(1);
	}

	std::string Path::makeNative() const
	{
		if (m_path.empty())
			return {};
		// The disk is not consulted: "a/../b" becomes "b" even when "a" is a link to somewhere
		// else.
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
		// The outcome is judged by the directory being there, because `create_directories` also
		// returns false when nothing had to be created.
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
			// Without flags, `fnmatch` lets "*" match a leading dot, so hidden entries are
			// included.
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
		// This check keeps directories from being removed, which `fs::remove` would do with empty
		// ones. For a link to a regular file, the link goes and its target stays.
		if (!exists())
			return false;
		std::error_code ec;
		return fs::remove(m_path.string(), ec) && !ec;
	}
}

namespace Quorvane::Filesystem
{
	namespace
	{
		// An empty text means a regular file; `readAll` relies on that to accept the descriptor.
		std::string kindOfMode(mode_t mode)
		{
			if (S_ISREG(mode))
				return {};
			if (S_ISDIR(mode))
				return "a folder";
			if (S_ISCHR(mode))
				return "a character device";
			if (S_ISBLK(mode))
				return "a block device";
			if (S_ISFIFO(mode))
				return "a FIFO (named pipe)";
			if (S_ISSOCK(mode))
				return "a socket";
			return "not a regular file";
		}
	}

	std::string nonRegularKind(const Path& path)
	{
		struct stat info{};
		if (::stat(path.string().c_str(), &info) != 0)
			return {};
		return kindOfMode(info.st_mode);
	}

	bool File::readAll(std::string& content, size_t maxBytes, std::string& error) const
	{
		content.clear();
		const std::string& name = m_path.string();
		// O_NONBLOCK: opening a FIFO with no writer must not wait; the type is checked before
		// anything is read.
		const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
		if (fd < 0)
		{
			error = "cannot open '" + name + "': " + std::strerror(errno);
			return false;
		}
		struct stat info{};
		// Asking the descriptor, not the path, ensures that the file checked is the one read, even
		// if the path is replaced meanwhile.
		bool ok = ::fstat(fd, &info) == 0;
		if (!ok)
			error = "cannot read '" + name + "': " + std::strerror(errno);
		else if (const std::string kind = kindOfMode(info.st_mode); !kind.empty())
		{
			error = "'" + name + "' is " + kind + ", not a regular file";
			ok = false;
		}
		else if (size_t(info.st_size) > maxBytes)
		{
			error = "'" + name + "' holds " + std::to_string(info.st_size) + " bytes, more than the " +
					std::to_string(maxBytes) + " allowed";
			ok = false;
		}
		// The size is read again while reading: a file that grows meanwhile is still bounded.
		char buffer[65536];
		while (ok)
		{
			const ssize_t n = ::read(fd, buffer, sizeof buffer);
			// A signal interrupted the call before any data arrived, so it is simply repeated.
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
			{
				error = "cannot read '" + name + "': " + std::strerror(errno);
				ok = false;
			}
			else if (n == 0)
				break;
			else if (content.size() + size_t(n) > maxBytes)
			{
				// The test comes before appending: with a limit of 100000 and two full reads of
				// 65536, the second would make 131072 and is refused.
				error = "'" + name + "' holds more than the " + std::to_string(maxBytes) + " bytes allowed";
				ok = false;
			}
			else
				content.append(buffer, size_t(n));
		}
		::close(fd);
		// A failure halfway through must not leave the part already read with the caller.
		if (!ok)
			content.clear();
		return ok;
	}
}
