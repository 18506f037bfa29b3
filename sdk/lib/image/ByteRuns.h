#pragma once
// Runs of equal bytes, found eight bytes at a time: label maps are long runs of one label, so
// per-label passes work run by run instead of voxel by voxel.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quorvane
{
	/// The end of the run of bytes equal to `bytes[begin]` that starts at `begin`: the first index
	/// after `begin` and before `end` whose byte differs, or `end`. Requires begin < end.
	inline size_t byteRunEnd(const std::uint8_t* bytes, size_t begin, size_t end)
	{
		const std::uint8_t value = bytes[begin];
		size_t i = begin + 1;
		if constexpr (std::endian::native == std::endian::little)
		{
			const std::uint64_t pattern = 0x0101010101010101ull * value;
			for (; i + 8 <= end; i += 8)
			{
				std::uint64_t word;
				std::memcpy(&word, bytes + i, 8);
				if (const std::uint64_t differs = word ^ pattern)
					return i + size_t(std::countr_zero(differs) / 8);
			}
		}
		while (i < end && bytes[i] == value)
			++i;
		return i;
	}
}
