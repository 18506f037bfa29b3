/*
 * Compares a library's size with the furthest byte its ELF headers refer to, reading the file
 * without mapping it. The identification bytes settle whether it is an ELF file of this machine's
 * byte order and which header layout applies; the template then does the arithmetic for that
 * layout. An empty result means no objection, which also covers files that cannot be opened.
 */
#include "host/PluginLoaderFileCheck.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace Quorvane::Host
{
	namespace
	{
		/// Why an ELF file of class `Header` is refused: its headers, the sections and the segments
		/// they claim end beyond its `size` bytes; empty when they all lie within it.
		template <typename Header, typename ProgramHeader>
		std::string shortfallOf(std::ifstream& file, std::uint64_t size)
		{
			auto cutShort = [&](std::uint64_t needed) {
				return "the file is cut short: its ELF headers claim " + std::to_string(needed) + " bytes, it holds " +
					   std::to_string(size);
			};
			Header header{};
			if (size < sizeof(header) || !file.seekg(0).read(reinterpret_cast<char*>(&header), sizeof(header)))
				return cutShort(sizeof(header));
			// Computed in 128 bits: forged offsets and counts cannot wrap around.
			using Wide = unsigned __int128;
			// One past the last byte of a table: 10 entries of 64 bytes at offset 1000 end at
			// 1640.
			auto end = [](Wide offset, Wide count, Wide entry) { return offset + count * entry; };
			Wide needed = std::max<Wide>(sizeof(header), end(header.e_shoff, header.e_shnum, header.e_shentsize));
			const Wide programHeadersEnd = end(header.e_phoff, header.e_phnum, header.e_phentsize);
			needed = std::max(needed, programHeadersEnd);
			// Tested before the program headers are read, so that table is known to lie within the
			// file. The clamp only serves the message, which takes 64 bits.
			if (needed > size)
				return cutShort(needed > UINT64_MAX ? UINT64_MAX : std::uint64_t(needed));
			if (header.e_phentsize == sizeof(ProgramHeader))
			{
				std::vector<ProgramHeader> programs(header.e_phnum);
				if (!file.seekg(std::streamoff(header.e_phoff))
						 .read(reinterpret_cast<char*>(programs.data()), std::streamsize(programs.size() * sizeof(ProgramHeader))))
					return cutShort(std::uint64_t(programHeadersEnd));
				// `p_filesz` counts the bytes a segment takes from the file; its size in memory
				// may be larger, as the rest is filled with zeros.
				for (const ProgramHeader& program : programs)
					needed = std::max(needed, Wide(program.p_offset) + program.p_filesz);
			}
			return needed > size ? cutShort(needed > UINT64_MAX ? UINT64_MAX : std::uint64_t(needed)) : std::string();
		}
	}

	std::string pluginFileShortfall(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary | std::ios::ate);
		if (!file)
			return {};
		const std::uint64_t size = std::uint64_t(file.tellg());
		unsigned char ident[EI_NIDENT] = {};
		file.seekg(0);
		file.read(reinterpret_cast<char*>(ident), std::min<std::streamsize>(EI_NIDENT, std::streamsize(size)));
		// Compares no more bytes than the file has, so a file holding just the first two magic
		// bytes still counts as a cut-off ELF file. An empty file would match trivially, hence the
		// test for size 0.
		if (std::memcmp(ident, ELFMAG, std::min<std::uint64_t>(SELFMAG, size)) != 0 || size == 0)
			return {};
		file.clear();
		if (size < EI_NIDENT)
			return "the file is cut short: it holds " + std::to_string(size) + " bytes, less than an ELF header";
		// A file of another byte order is the dynamic loader's to refuse.
		constexpr unsigned char hostOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
		if (ident[EI_DATA] != hostOrder)
			return {};
		if (ident[EI_CLASS] == ELFCLASS64)
			return shortfallOf<Elf64_Ehdr, Elf64_Phdr>(file, size);
		if (ident[EI_CLASS] == ELFCLASS32)
			return shortfallOf<Elf32_Ehdr, Elf32_Phdr>(file, size);
		return {};
	}
}
