#include "sdk/lib/io/InputFileCheck.h"

#include "sdk/core/Filesystem.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Quorvane
{
	std::string inputFileProblem(const std::filesystem::path& path)
	{
		// A missing file is not an error of the status call; a folder on the way that may not be
		// searched is, and its reason is the one to give.
		std::error_code ec;
		const std::filesystem::file_status status = std::filesystem::status(path, ec);
		if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR)
			return ec.message();
		if (std::filesystem::is_regular_file(status))
		{
			// The readers each open the file their own way and some lose the reason on the way:
			// a file the process may not read is named as such here.
			const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
			if (fd < 0)
				return std::system_category().message(errno);
			::close(fd);
			return {};
		}
		if (const std::string kind = Filesystem::nonRegularKind(Filesystem::Path(path.string())); !kind.empty())
			return kind.starts_with("a ") ? kind + ", not a regular file" : kind;
		return "no such file";
	}
}
