#include "sdk/lib/io/GzipTrailingBytes.h"

#include <zlib.h>

#include <array>
#include <fstream>
#include <string>

namespace Quorvane
{
	namespace
	{
		/// The first member's header starts with these two bytes, and so does every later one.
		bool startsMember(const unsigned char* bytes, std::size_t available)
		{
			return available >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
		}

		/// Inflates member after member of `packed`, dropping what they hold, and returns the
		/// bytes left after the last one; -1 when a member does not inflate to its end.
		std::int64_t bytesAfterMembers(const std::string& packed)
		{
			z_stream zs{};
			// 15 window bits plus 16: gzip members only.
			if (inflateInit2(&zs, 15 + 16) != Z_OK)
				return -1;
			zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
			zs.avail_in = uInt(packed.size());
			std::array<Bytef, 16384> scratch;
			std::int64_t left = -1;
			for (;;)
			{
				zs.next_out = scratch.data();
				zs.avail_out = uInt(scratch.size());
				const int rc = inflate(&zs, Z_NO_FLUSH);
				if (rc == Z_STREAM_END)
				{
					if (!startsMember(zs.next_in, zs.avail_in))
					{
						left = std::int64_t(zs.avail_in);
						break;
					}
					inflateReset(&zs);
				}
				else if (rc != Z_OK)
					break;
			}
			inflateEnd(&zs);
			return left;
		}
	} // namespace

	std::optional<std::int64_t> gzipTrailingBytes(const std::filesystem::path& path, std::int64_t uncompressedBytes)
	{
		std::error_code ec;
		const auto size = std::filesystem::file_size(path, ec);
		if (ec)
			return std::nullopt;
		std::ifstream in(path, std::ios::binary);
		// A file of one member ends with that member's trailer: its data's CRC-32 and their length
		// modulo 2^32, four bytes each, least significant byte first. That length is all the data,
		// so the file is then known to end with its member without inflating it again.
		std::array<unsigned char, 4> length{};
		if (size >= 18 && in.seekg(std::streamoff(size - 4)) &&
		    in.read(reinterpret_cast<char*>(length.data()), std::streamsize(length.size())))
		{
			const std::uint32_t stored = std::uint32_t(length[0]) | std::uint32_t(length[1]) << 8 |
			                             std::uint32_t(length[2]) << 16 | std::uint32_t(length[3]) << 24;
			if (stored == std::uint32_t(std::uint64_t(uncompressedBytes)))
				return 0;
		}
		// Several members, or bytes after the last one: walk through the members.
		in.clear();
		std::string packed(size, '\0');
		if (!in.seekg(0) || !in.read(packed.data(), std::streamsize(packed.size())))
			return std::nullopt;
		const std::int64_t left = bytesAfterMembers(packed);
		if (left < 0)
			return std::nullopt;
		return left;
	}
}
