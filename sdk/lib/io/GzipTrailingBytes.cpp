#include "sdk/lib/io/GzipTrailingBytes.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace Quorvane
{
	namespace
	{
		/// The first member's header starts with these two bytes, and so does every later one.
		bool startsMember(const unsigned char* bytes, std::size_t available)
		{
			return available >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
		}

		/// Inflates member after member of the file `in` holds (`size` bytes), dropping what they
		/// hold, and returns the bytes left after the last one; -1 when a member does not inflate to
		/// its end or the file cannot be read. Reads in small pieces: the file may be large.
		std::int64_t bytesAfterMembers(std::ifstream& in, std::int64_t size)
		{
			z_stream zs{};
			// 15 window bits plus 16: gzip members only.
			if (inflateInit2(&zs, 15 + 16) != Z_OK)
				return -1;
			std::array<unsigned char, 65536> input;
			std::array<Bytef, 16384> scratch;
			std::int64_t unread = size;
			// Keeps the bytes not yet inflated at the front of `input` and fills the rest from the file.
			const auto topUp = [&]
			{
				std::memmove(input.data(), zs.next_in, zs.avail_in);
				const auto n = std::size_t(std::min<std::int64_t>(unread, std::int64_t(input.size() - zs.avail_in)));
				if (n > 0 && !in.read(reinterpret_cast<char*>(input.data() + zs.avail_in), std::streamsize(n)))
					return false;
				unread -= std::int64_t(n);
				zs.next_in = input.data();
				zs.avail_in += uInt(n);
				return true;
			};
			zs.next_in = input.data();
			std::int64_t left = -1;
			for (;;)
			{
				if (zs.avail_in == 0 && (!topUp() || zs.avail_in == 0))
					break;
				zs.next_out = scratch.data();
				zs.avail_out = uInt(scratch.size());
				const int rc = inflate(&zs, Z_NO_FLUSH);
				if (rc == Z_STREAM_END)
				{
					if (zs.avail_in < 2 && !topUp())
						break;
					if (!startsMember(zs.next_in, zs.avail_in))
					{
						left = std::int64_t(zs.avail_in) + unread;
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
		if (!in.seekg(0))
			return std::nullopt;
		const std::int64_t left = bytesAfterMembers(in, std::int64_t(size));
		if (left < 0)
			return std::nullopt;
		return left;
	}
}
