#include "sdk/lib/io/MetaImageReader.h"

#include "sdk/lib/io/InputFileCheck.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <fstream>
#include <functional>
#include <limits>
#include <string_view>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view metaImageReaderCategory = "MetaImageIO";
		/// Deflate cannot expand data by more than this factor (plus a small constant).
		constexpr std::int64_t maxInflateRatio = 1032;
		/// Bytes read from a file at a time: the header in steps of this, compressed data too.
		constexpr std::size_t metaImageReadChunk = std::size_t(1) << 20;
		/// A header line longer than this is not a header line: reading the header stops there.
		constexpr std::size_t metaImageMaxHeaderLine = 64 * 1024;

		using Bytes = std::vector<std::byte>;

		/// A stretch of stored data: `length` bytes from `offset` on, in `file`, or in `memory`
		/// when no file is named.
		struct MetaImageStoredPiece
		{
			std::filesystem::path file;
			std::span<const std::byte> memory;
			std::int64_t offset = 0;
			std::int64_t length = 0;
		};

		/// Reads stored pieces one after the other, only as many bytes as asked for.
		class MetaImageStoredReader
		{
		public:
			explicit MetaImageStoredReader(std::vector<MetaImageStoredPiece> pieces) : m_pieces(std::move(pieces)) {}

			std::int64_t size() const
			{
				std::int64_t total = 0;
				for (const MetaImageStoredPiece& p : m_pieces)
					total += p.length;
				return total;
			}

			/// Fills `out` with the next bytes; false (logged) when a file cannot be read.
			IoStatus read(std::span<std::byte> out)
			{
				while (!out.empty())
				{
					if (m_index >= m_pieces.size())
						return IoStatus::failure(metaImageReaderCategory, "MetaImage data ended early");
					const MetaImageStoredPiece& piece = m_pieces[m_index];
					const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(out.size()), piece.length - m_done));
					if (piece.file.empty())
						std::copy_n(piece.memory.begin() + std::ptrdiff_t(piece.offset + m_done), n, out.begin());
					else
					{
						if (!m_file.is_open())
						{
							m_file.open(piece.file, std::ios::binary);
							m_file.seekg(std::streamoff(piece.offset + m_done));
						}
						if (!m_file.read(reinterpret_cast<char*>(out.data()), std::streamsize(n)))
							return IoStatus::failure(metaImageReaderCategory,
							                         fmt::format("Cannot read \"{}\"", piece.file.string()));
					}
					out = out.subspan(n);
					m_done += std::int64_t(n);
					if (m_done == piece.length)
					{
						++m_index;
						m_done = 0;
						m_file.close();
					}
				}
				return IoStatus::success();
			}

		private:
			std::vector<MetaImageStoredPiece> m_pieces;
			std::size_t m_index = 0;
			std::int64_t m_done = 0;
			std::ifstream m_file;
		};

		/// Inflates the first `packedSize` bytes of `in` (zlib or gzip) into exactly `out.size()`
		/// bytes. The stream is then inflated on to its end, so that zlib checks its checksum:
		/// damaged data may inflate without an error and show only there, or swallow the checksum
		/// so that the stream never ends. A stream that holds more bytes than `out` is refused at
		/// its first further byte (it describes another image). `packedUsed` receives the length
		/// of the stream; bytes after it are the caller's to judge. `sizeGiven` says whether
		/// `packedSize` is the header's CompressedDataSize rather than all the bytes present.
		IoStatus inflateExactly(MetaImageStoredReader& in, std::int64_t packedSize, bool sizeGiven, Bytes& out,
		                        std::int64_t& packedUsed)
		{
			z_stream zs{};
			if (inflateInit2(&zs, 15 + 32) != Z_OK)
				return IoStatus::failure(metaImageReaderCategory, "Cannot initialise the zlib decompressor");
			Bytes buffer(std::size_t(std::min<std::int64_t>(packedSize, std::int64_t(metaImageReadChunk))));
			// Receives what the stream holds past the image: any byte there refuses it.
			std::array<Bytef, 64> scratch;
			std::int64_t packedLeft = packedSize;
			std::size_t outPos = 0;
			bool allOut = false, longer = false;
			int rc = Z_OK;
			constexpr std::size_t chunk = std::numeric_limits<uInt>::max();
			for (;;)
			{
				if (zs.avail_in == 0 && packedLeft > 0)
				{
					const std::size_t n = std::size_t(std::min<std::int64_t>(packedLeft, std::int64_t(buffer.size())));
					if (const IoStatus read = in.read(std::span(buffer).first(n)); !read)
					{
						inflateEnd(&zs);
						return read;
					}
					zs.next_in = reinterpret_cast<Bytef*>(buffer.data());
					zs.avail_in = static_cast<uInt>(n);
					packedLeft -= std::int64_t(n);
				}
				if (zs.avail_out == 0 && !allOut)
				{
					const std::size_t n = std::min(chunk, out.size() - outPos);
					allOut = n == 0;
					zs.next_out = allOut ? scratch.data() : reinterpret_cast<Bytef*>(out.data() + outPos);
					zs.avail_out = static_cast<uInt>(allOut ? scratch.size() : n);
					outPos += n;
				}
				rc = inflate(&zs, Z_NO_FLUSH);
				longer = allOut && zs.avail_out < scratch.size();
				if (rc != Z_OK || longer)
					break;
			}
			const bool complete = allOut || (zs.avail_out == 0 && outPos == out.size());
			const bool corrupt = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
			const bool unfinished = rc != Z_STREAM_END;
			const std::string reason = zs.msg ? zs.msg : unfinished && complete ? "the stream ends before its checksum" : "";
			const std::int64_t produced = std::int64_t(zs.total_out);
			packedUsed = std::int64_t(zs.total_in);
			inflateEnd(&zs);
			const auto failure = [](const std::string& text) { return IoStatus::failure(metaImageReaderCategory, text); };
			if (corrupt)
				return failure("MetaImage compressed data is corrupt" + (reason.empty() ? std::string() : " (" + reason + ")"));
			if (longer)
				return failure(fmt::format("MetaImage compressed data hold more than the {} bytes the header describes "
				                           "(DimSize, ElementType and ElementNumberOfChannels)",
				                           out.size()));
			if (unfinished && sizeGiven && in.size() > packedSize)
				return failure(fmt::format("MetaImage compressed data do not end within the {} bytes CompressedDataSize gives",
				                           packedSize));
			if (unfinished && complete)
				return failure("MetaImage compressed data is corrupt (" + reason + ")");
			if (!complete)
				return failure(fmt::format("MetaImage compressed data holds fewer bytes than the header claims ({} of {})",
				                           produced, out.size()));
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

		/// The size of a file that may be read as MetaImage data or header.
		IoResult<std::int64_t> metaImageFileSize(const std::filesystem::path& path)
		{
			using Result = IoResult<std::int64_t>;
			if (const std::string problem = inputFileProblem(path); !problem.empty())
				return Result::failure(metaImageReaderCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
			std::error_code ec;
			const auto size = std::filesystem::file_size(path, ec);
			if (ec)
				return Result::failure(metaImageReaderCategory, fmt::format("Cannot read \"{}\": {}", path.string(), ec.message()));
			return std::int64_t(size);
		}

		/// Where the stored data of a header lie: `local` for LOCAL data, else the named files,
		/// each cut to the part the header describes: after HeaderSize bytes, or the last bytes of
		/// the file for HeaderSize -1 (also for LOCAL data; of compressed data, CompressedDataSize
		/// bytes). Each file of a LIST holds one piece of the
		/// volume, read like a single data file: bytes after it are ignored with a warning.
		IoResult<std::vector<MetaImageStoredPiece>> metaImageStoredPieces(const MetaImageHeader& h, const MetaImageStoredPiece& local,
		                                                const std::filesystem::path& folder, std::int64_t expected)
		{
			using Result = IoResult<std::vector<MetaImageStoredPiece>>;
			// The bytes at the end of a file for HeaderSize -1: the data, or the compressed stream
			// of CompressedDataSize bytes (the header refuses compressed data at the end without it).
			const auto endingBytes = [&](std::int64_t uncompressed) { return h.compressed ? h.compressedSize : uncompressed; };
			if (h.dataFile == "LOCAL")
			{
				MetaImageStoredPiece piece = local;
				if (h.headerSize == -1)
				{
					const std::int64_t tail = endingBytes(expected);
					if (piece.length < tail)
						return Result::failure(metaImageReaderCategory,
						                       fmt::format("MetaImage file is truncated: {} bytes follow the header, {} "
						                                   "expected at its end (HeaderSize -1)",
						                                   piece.length, tail));
					piece.offset += piece.length - tail;
					piece.length = tail;
				}
				return std::vector<MetaImageStoredPiece>{piece};
			}
			if (folder.empty())
				return Result::failure(metaImageReaderCategory, "MetaImage data in a separate file cannot be read here");
			const std::vector<std::string> names = h.dataFile == "LIST" ? h.listFiles : std::vector<std::string>{h.dataFile};
			const std::int64_t perFile = expected / std::int64_t(names.size());
			std::vector<MetaImageStoredPiece> pieces;
			for (const std::string& name : names)
			{
				auto path = MetaImageReader::resolveDataFile(folder, name);
				if (!path)
					return Result::failureFrom(path);
				auto size = metaImageFileSize(path.value());
				if (!size)
					return Result::failureFrom(size);
				MetaImageStoredPiece piece{path.value(), {}, 0, size.value()};
				const bool list = h.dataFile == "LIST";
				// The data at the end of the file for HeaderSize -1.
				const std::int64_t tail = h.headerSize == -1 ? endingBytes(list ? perFile : expected) : -1;
				const std::int64_t skip = tail >= 0 ? piece.length - tail : std::max<std::int64_t>(h.headerSize, 0);
				const std::int64_t needed = list ? skip + perFile : skip;
				if (skip < 0 || needed > piece.length)
					return Result::failure(metaImageReaderCategory,
					                       fmt::format("MetaImage data file \"{}\" is truncated: it holds {} bytes, {} expected",
					                                   name, piece.length, tail >= 0 ? tail : needed));
				if (list && needed < piece.length)
					QV_LOG(Log::Warning, metaImageReaderCategory,
					       fmt::format("MetaImage data file \"{}\" has {} bytes more than its piece of the volume; they are ignored",
					                   name, piece.length - needed));
				piece.offset = skip;
				piece.length = list ? perFile : piece.length - skip;
				pieces.push_back(std::move(piece));
			}
			return pieces;
		}

		/// Whether `line` (without its line end) holds no byte a header line cannot hold.
		bool isMetaImageHeaderText(std::string_view line)
		{
			return std::none_of(line.begin(), line.end(), [](char c)
			                    { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r'; });
		}

		/// Whether `line` is the ElementDataFile line, and whether it names a LIST.
		bool isMetaImageDataFileLine(std::string_view line, bool& list)
		{
			const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
			const std::size_t eq = line.find('=');
			if (eq == std::string_view::npos)
				return false;
			std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
			while (!key.empty() && isSpace(key.front()))
				key.remove_prefix(1);
			while (!key.empty() && isSpace(key.back()))
				key.remove_suffix(1);
			while (!value.empty() && isSpace(value.front()))
				value.remove_prefix(1);
			list = value.starts_with("LIST") && (value.size() == 4 || isSpace(value[4]));
			return key == "ElementDataFile";
		}

		/// The header at the start of a file and nothing after it: lines up to and with the
		/// ElementDataFile line (and the file names after a LIST). Reading stops early at a line
		/// no header holds, which the header's parser then refuses.
		IoResult<std::string> readMetaImageHeaderText(const std::filesystem::path& path)
		{
			using Result = IoResult<std::string>;
			std::ifstream in(path, std::ios::binary);
			if (!in)
				return Result::failure(metaImageReaderCategory, fmt::format("Cannot read \"{}\"", path.string()));
			std::string text;
			std::size_t lineStart = 0;
			bool inList = false;
			for (;;)
			{
				const std::size_t before = text.size();
				text.resize(before + metaImageReadChunk);
				in.read(text.data() + before, std::streamsize(metaImageReadChunk));
				text.resize(before + std::size_t(in.gcount()));
				const bool atEnd = !in;
				if (in.bad())
					return Result::failure(metaImageReaderCategory, fmt::format("Cannot read \"{}\"", path.string()));
				for (;;)
				{
					std::size_t lineEnd = text.find('\n', lineStart);
					if (lineEnd == std::string::npos)
					{
						if (!atEnd && text.size() - lineStart <= metaImageMaxHeaderLine)
							break; // the line goes on in the next chunk
						lineEnd = text.size();
					}
					const std::string_view line = std::string_view(text).substr(lineStart, lineEnd - lineStart);
					const std::size_t next = std::min(lineEnd + 1, text.size());
					if (!isMetaImageHeaderText(line) || line.size() > metaImageMaxHeaderLine)
						return text.substr(0, next);
					bool list = false;
					if (!inList && isMetaImageDataFileLine(line, list))
					{
						if (!list)
							return text.substr(0, next);
						inList = true;
					}
					lineStart = next;
					if (lineStart == text.size() && atEnd)
						return text;
				}
			}
		}

		/// The element data a header describes, read from `pieces`: uncompressed and exactly as
		/// many bytes as the header claims, no more are read.
		IoResult<Bytes> readMetaImageElementData(const MetaImageHeader& h, std::vector<MetaImageStoredPiece> pieces)
		{
			using Result = IoResult<Bytes>;
			const std::int64_t expected = h.byteSize();
			MetaImageStoredReader reader(std::move(pieces));
			const std::int64_t present = reader.size();
			Bytes data;
			if (h.compressed)
			{
				std::int64_t packed = present;
				if (h.compressedSize >= 0)
				{
					if (h.compressedSize > present)
						return Result::failure(
						    metaImageReaderCategory,
						    fmt::format("MetaImage file is truncated: {} compressed bytes claimed, {} present", h.compressedSize, present));
					packed = h.compressedSize;
				}
				if (expected > packed * maxInflateRatio + 1024)
					return Result::failure(metaImageReaderCategory,
					                       fmt::format("MetaImage header claims {} bytes, more than {} compressed bytes can hold",
					                                   expected, packed));
				data.resize(std::size_t(expected));
				std::int64_t used = 0;
				if (const IoStatus inflated = inflateExactly(reader, packed, h.compressedSize >= 0, data, used); !inflated)
					return Result::failureFrom(inflated);
				if (h.compressedSize >= 0 && used != h.compressedSize)
					return Result::failure(metaImageReaderCategory,
					                       fmt::format("MetaImage compressed data end after {} bytes, not the {} bytes "
					                                   "CompressedDataSize gives",
					                                   used, h.compressedSize));
				if (present > used)
					QV_LOG(Log::Warning, metaImageReaderCategory,
					       fmt::format("MetaImage data has {} bytes more than the compressed stream; they are ignored",
					                   present - used));
				return data;
			}
			if (present < expected)
				return Result::failure(
				    metaImageReaderCategory,
				    fmt::format("MetaImage file is truncated: the header claims {} bytes of data, {} present", expected, present));
			if (present > expected)
				QV_LOG(Log::Warning, metaImageReaderCategory,
				       fmt::format("MetaImage data has {} bytes more than the header describes; they are ignored",
				                   present - expected));
			data.resize(std::size_t(expected));
			if (const IoStatus read = reader.read(data); !read)
				return Result::failureFrom(read);
			return data;
		}

		/// The header in `text` with its element data; LOCAL data follow the header in `local`.
		IoResult<MetaImageContent> readMetaImageContent(std::string_view text, const std::function<MetaImageStoredPiece(std::size_t)>& local,
		                                       const std::filesystem::path& folder)
		{
			using Result = IoResult<MetaImageContent>;
			std::size_t dataOffset = 0;
			auto header = MetaImageHeader::parse(text, dataOffset);
			if (!header)
				return Result::failureFrom(header);
			const MetaImageHeader& h = header.value();
			const std::int64_t expected = h.byteSize();
			if (h.dataFile == "LIST" && expected % std::int64_t(h.listFiles.size()) != 0)
				return Result::failure(metaImageReaderCategory, "MetaImage file list does not divide the volume into equal pieces");
			auto pieces = metaImageStoredPieces(h, local(dataOffset), folder, expected);
			if (!pieces)
				return Result::failureFrom(pieces);
			auto data = readMetaImageElementData(h, pieces.take());
			if (!data)
				return Result::failureFrom(data);
			MetaImageContent result{h, data.take()};
			if (h.bigEndian != (std::endian::native == std::endian::big))
				swapBytes(result.data, h.elementSize());
			return result;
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

	IoResult<MetaImageContent> MetaImageReader::readFile(const std::filesystem::path& path)
	{
		using Result = IoResult<MetaImageContent>;
		auto size = metaImageFileSize(path);
		if (!size)
			return Result::failureFrom(size);
		auto text = readMetaImageHeaderText(path);
		if (!text)
			return Result::failureFrom(text);
		const auto local = [&](std::size_t dataOffset) {
			return MetaImageStoredPiece{path, {}, std::int64_t(dataOffset), size.value() - std::int64_t(dataOffset)};
		};
		return readMetaImageContent(text.value(), local,
		                   path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
	}

	IoResult<std::vector<std::filesystem::path>> MetaImageReader::dataFiles(const std::filesystem::path& path)
	{
		using Result = IoResult<std::vector<std::filesystem::path>>;
		// Only a regular file is opened: a FIFO or a device would block or never end.
		if (auto size = metaImageFileSize(path); !size)
			return Result::failureFrom(size);
		auto text = readMetaImageHeaderText(path);
		if (!text)
			return Result::failureFrom(text);
		std::size_t dataOffset = 0;
		auto header = MetaImageHeader::parse(text.value(), dataOffset);
		if (!header)
			return Result::failureFrom(header);
		const MetaImageHeader& h = header.value();
		std::vector<std::filesystem::path> files;
		if (h.dataFile == "LOCAL")
			return files;
		const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
		for (const std::string& name : h.dataFile == "LIST" ? h.listFiles : std::vector<std::string>{h.dataFile})
		{
			auto file = resolveDataFile(folder, name);
			if (!file)
				return Result::failureFrom(file);
			files.push_back(file.take());
		}
		return files;
	}

	IoResult<MetaImageContent> MetaImageReader::parse(std::span<const std::byte> content,
	                                                  const std::filesystem::path& folder)
	{
		const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
		const auto local = [&](std::size_t dataOffset) {
			return MetaImageStoredPiece{{}, content, std::int64_t(dataOffset), std::int64_t(content.size() - dataOffset)};
		};
		return readMetaImageContent(text, local, folder);
	}
} // namespace Quorvane
