#pragma once
// Finds bytes after the gzip data of a file. A gzip file is one or more members one after the
// other, and zlib reads them as one stream; bytes after the last member that do not start another
// one it drops without a word.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace Quorvane
{
	/// How many bytes of the gzip file at `path` follow its last member, once `uncompressedBytes`
	/// (all the members hold, as read through zlib) are known; 0 when the file ends with a member.
	/// Empty when the file cannot be read again.
	std::optional<std::int64_t> gzipTrailingBytes(const std::filesystem::path& path, std::int64_t uncompressedBytes);
}
