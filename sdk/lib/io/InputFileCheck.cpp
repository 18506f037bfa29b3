#include "sdk/lib/io/InputFileCheck.h"

#include "sdk/core/Filesystem.h"

namespace Quorvane
{
	std::string inputFileProblem(const std::filesystem::path& path)
	{
		std::error_code ec;
		if (std::filesystem::is_regular_file(path, ec))
			return {};
		if (const std::string kind = Filesystem::nonRegularKind(Filesystem::Path(path.string())); !kind.empty())
			return kind.starts_with("a ") ? kind + ", not a regular file" : kind;
		return "no such file";
	}
}
