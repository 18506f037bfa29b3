#include "sdk/lib/io/MetaImageReader.h"

#include "sdk/lib/io/InputFileCheck.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <limits>
#include <string_view>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view metaImageReaderCategory = "MetaImageIO";
		/// Deflate cannot expand data by more than this factor (plus a small constant).
		constexpr std::int64_t maxInflateRatio = 1032;

		using Bytes = std::vector<std::byte>;

		/// Inflates zlib or gzip data into exactly `out.size()` bytes.
		IoStatus inflateExactly(std::span<const std::byte> in, Bytes& out)
		{
			z_stream zs{};
			if (inflateInit2(&zs, 15 + 32) != Z_OK)
				return IoStatus::failure(metaImageReaderCategory, "Cannot initialise the zlib decompressor");
			std::size_t inPos = 0, outPos = 0;
			int rc = Z_OK;
			constexpr std::size_t chunk = std::numeric_limits<uInt>::max();
			for (;;)
			{
				if (zs.avail_in == 0 && inPos < in.size())
				{
					const std::size_t n = std::min(chunk, in.size() - inPos);
					zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data() + inPos));
					zs.avail_in = static_cast<uInt>(n);
					inPos += n;
				}
				if (zs.avail_out == 0)
				{
					const std::size_t n = std::min(chunk, out.size() - outPos);
					if (n == 0)
						break; // all expected bytes are there; trailing data is ignored
					zs.next_out = reinterpret_cast<Bytef*>(out.data() + outPos);
					zs.avail_out = static_cast<uInt>(n);
					outPos += n;
				}
				rc = inflate(&zs, Z_NO_FLUSH);
				if (rc != Z_OK)
					break;
			}
			const bool complete = zs.avail_out == 0 && outPos == out.size();
			const bool corrupt = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
			inflateEnd(&zs);
			if (corrupt)
				return IoStatus::failure(metaImageReaderCategory, "MetaImage compressed data is corrupt");
			if (!complete)
				return IoStatus::failure(metaImageReaderCategory,
				                         "MetaImage compressed data holds fewer bytes than the header claims");
			return IoStatus::success();
		}

		void swapBytes(Bytes& data, int elementSize)
		{
			if (elementSize <= 1)
				return;
			const std::size_t step = static_cast<std::size_t>(elementSize);
			for (std::size_t i = 0; i + step <= data.size(); i += step)
				std::reverse(data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + step));
		}

		/// Loads the data a header names (LOCAL, a file or a LIST) as stored: still compressed.
		IoResult<Bytes> loadStoredData(const MetaImageHeader& h, std::span<const std::byte> local,
		                               const std::filesystem::path& folder, std::int64_t expected)
		{
			using Result = IoResult<Bytes>;
			std::vector<std::string> names;
			if (h.dataFile == "LOCAL")
				return Bytes(local.begin(), local.end());
			if (folder.empty())
				return Result::failure(metaImageReaderCategory, "MetaImage data in a separate file cannot be read here");
			if (h.dataFile == "LIST")
				names = h.listFiles;
			else
				names = {h.dataFile};

			Bytes all;
			const std::int64_t perFile = expected / std::int64_t(names.size());
			for (const std::string& name : names)
			{
				auto path = MetaImageReader::resolveDataFile(folder, name);
				if (!path)
					return Result::failureFrom(path);
				auto bytes = MetaImageReader::readBytes(path.value());
				if (!bytes)
					return Result::failureFrom(bytes);
				std::span<const std::byte> part(bytes.value());
				if (names.size() > 1)
				{
					// One piece of the volume per listed file.
					if (std::int64_t(part.size()) < perFile)
						return Result::failure(metaImageReaderCategory,
						                       fmt::format("MetaImage data file \"{}\" holds {} bytes, {} expected",
						                                   name, part.size(), perFile));
					part = part.subspan(part.size() - std::size_t(perFile));
				}
				else if (h.headerSize == -1)
				{
					if (!h.compressed && std::int64_t(part.size()) > expected)
						part = part.subspan(part.size() - std::size_t(expected));
				}
				else if (h.headerSize > 0)
				{
					if (std::int64_t(part.size()) < h.headerSize)
						return Result::failure(
						    metaImageReaderCategory, fmt::format("MetaImage data file \"{}\" is shorter than its HeaderSize", name));
					part = part.subspan(std::size_t(h.headerSize));
				}
				all.insert(all.end(), part.begin(), part.end());
			}
			return all;
		}
	} // namespace

	IoResult<std::filesystem::path> MetaImageReader::resolveDataFile(const std::filesystem::path& folder,
	                                                                 const std::string& name)
	{
		using Result = IoResult<std::filesystem::path>;
		const std::filesystem::path p(name);
		if (name.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory())
			return Result::failure(metaImageReaderCategory,
			                       fmt::format("MetaImage data file \"{}\" is refused: it must be a path relative to "
			                                   "the header's folder",
			                                   name));
		for (const auto& part : p)
			if (part == "..")
				return Result::failure(
				    metaImageReaderCategory,
				    fmt::format("MetaImage data file \"{}\" is refused: it leaves the header's folder", name));
		// Links are followed to where they lead: the data must really lie in the header's folder.
		std::error_code ec;
		const std::filesystem::path realFolder = std::filesystem::canonical(folder, ec);
		const std::filesystem::path realFile = ec ? std::filesystem::path() : std::filesystem::canonical(folder / p, ec);
		if (ec)
			return Result::failure(metaImageReaderCategory, fmt::format("Cannot read MetaImage data file \"{}\": {}", name, ec.message()));
		const auto [folderEnd, fileIt] = std::mismatch(realFolder.begin(), realFolder.end(), realFile.begin(), realFile.end());
		if (folderEnd != realFolder.end() || fileIt == realFile.end())
			return Result::failure(
			    metaImageReaderCategory, fmt::format("MetaImage data file \"{}\" is refused: it resolves to \"{}\", outside the "
			                          "header's folder",
			                          name, realFile.string()));
		return realFile;
	}

	IoResult<std::vector<std::byte>> MetaImageReader::readBytes(const std::filesystem::path& path)
	{
		using Result = IoResult<Bytes>;
		std::error_code ec;
		if (const std::string problem = inputFileProblem(path); !problem.empty())
			return Result::failure(metaImageReaderCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
		const auto size = std::filesystem::file_size(path, ec);
		if (ec)
			return Result::failure(metaImageReaderCategory, fmt::format("Cannot read \"{}\": {}", path.string(), ec.message()));
		std::ifstream in(path, std::ios::binary);
		Bytes bytes(size);
		if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
			return Result::failure(metaImageReaderCategory, fmt::format("Cannot read \"{}\"", path.string()));
		return bytes;
	}

	IoResult<MetaImageContent> MetaImageReader::readFile(const std::filesystem::path& path)
	{
		auto bytes = readBytes(path);
		if (!bytes)
			return IoResult<MetaImageContent>::failureFrom(bytes);
		return parse(bytes.value(), path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
	}

	IoResult<MetaImageContent> MetaImageReader::parse(std::span<const std::byte> content,
	                                                  const std::filesystem::path& folder)
	{
		using Result = IoResult<MetaImageContent>;
		std::size_t dataOffset = 0;
		const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
		auto header = MetaImageHeader::parse(text, dataOffset);
		if (!header)
			return Result::failureFrom(header);
		const MetaImageHeader& h = header.value();
		const std::int64_t expected = h.byteSize();
		if (h.dataFile == "LIST" && expected % std::int64_t(h.listFiles.size()) != 0)
			return Result::failure(metaImageReaderCategory, "MetaImage file list does not divide the volume into equal pieces");

		auto stored = loadStoredData(h, content.subspan(dataOffset), folder, expected);
		if (!stored)
			return Result::failureFrom(stored);
		Bytes& raw = stored.value();

		MetaImageContent result{h, {}};
		if (h.compressed)
		{
			std::span<const std::byte> packed(raw);
			if (h.compressedSize >= 0)
			{
				if (h.compressedSize > std::int64_t(packed.size()))
					return Result::failure(
					    metaImageReaderCategory, fmt::format("MetaImage file is truncated: {} compressed bytes claimed, {} present",
					                          h.compressedSize, packed.size()));
				packed = packed.first(std::size_t(h.compressedSize));
			}
			if (expected > std::int64_t(packed.size()) * maxInflateRatio + 1024)
				return Result::failure(
				    metaImageReaderCategory, fmt::format("MetaImage header claims {} bytes, more than {} compressed bytes can hold",
				                          expected, packed.size()));
			result.data.resize(std::size_t(expected));
			const IoStatus inflated = inflateExactly(packed, result.data);
			if (!inflated)
				return Result::failureFrom(inflated);
		}
		else
		{
			if (std::int64_t(raw.size()) < expected)
				return Result::failure(
				    metaImageReaderCategory, fmt::format("MetaImage file is truncated: the header claims {} bytes of data, {} present",
				                          expected, raw.size()));
			if (std::int64_t(raw.size()) > expected)
				QV_LOG(Log::Warning, metaImageReaderCategory,
				       fmt::format("MetaImage data has {} bytes more than the header describes; they are ignored",
				                   std::int64_t(raw.size()) - expected));
			raw.resize(std::size_t(expected));
			result.data = std::move(raw);
		}

		if (h.bigEndian != (std::endian::native == std::endian::big))
			swapBytes(result.data, h.elementSize());
		return result;
	}
} // namespace Quorvane
