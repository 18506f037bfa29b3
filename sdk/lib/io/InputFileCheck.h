#pragma once
// Why a path cannot be read as an input file, in the words the readers' messages use.

#include <filesystem>
#include <string>

namespace Quorvane
{
	/// Empty for a regular file (or a link to one) that the process may read; otherwise "no such
	/// file", what the path is instead ("a FIFO (named pipe), not a regular file", ...), so that
	/// a device or a folder given as an input is not mistaken for a missing file, or the system's
	/// reason why it cannot be looked at or opened ("Permission denied").
	std::string inputFileProblem(const std::filesystem::path& path);
}
