/*
 * Turns undo levels into files and back. A queued level is laid out in memory by writeOut on the
 * single writer and saved in one step; restoreUndoStack collects the numbered files, sorts them
 * and passes each through readIn. The two format methods must agree field by field: total, frame
 * count, frames with their lengths, id, focus, description, then the components. The total and the
 * id, which must match the file name, are what reveal a damaged file.
 */
#include "structures/UndoSerializer.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/lib/io/AtomicFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

namespace Quorvane::Seg::internal
{
	namespace
	{
		constexpr const char* undoSerializerCategory = "Seg.UndoRecorder";
		/// Blocks are read in pieces of at most this size, so a forged length costs no more memory
		/// than the file really holds.
		constexpr std::size_t undoSerializerReadChunk = std::size_t(1) << 20;

		void undoSerializerPut32(std::ostream& out, std::uint32_t value)
		{
			// The lowest byte goes first whatever the machine's own order: 0x01020304 is stored as
			// 04 03 02 01.
			char bytes[4];
			for (int i = 0; i < 4; ++i)
				bytes[i] = char((value >> (8 * i)) & 0xFF);
			out.write(bytes, 4);
		}

		void undoSerializerPut64(std::ostream& out, std::uint64_t value)
		{
			char bytes[8];
			for (int i = 0; i < 8; ++i)
				bytes[i] = char((value >> (8 * i)) & 0xFF);
			out.write(bytes, 8);
		}

		bool undoSerializerGet32(std::istream& in, std::uint32_t& value)
		{
			unsigned char bytes[4] = {};
			if (!in.read(reinterpret_cast<char*>(bytes), 4))
				return false;
			value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
					std::uint32_t(bytes[3]) << 24;
			return true;
		}

		bool undoSerializerGet64(std::istream& in, std::uint64_t& value)
		{
			// The low half comes first, matching the byte order of undoSerializerPut64.
			std::uint32_t low = 0, high = 0;
			if (!undoSerializerGet32(in, low) || !undoSerializerGet32(in, high))
				return false;
			value = std::uint64_t(low) | std::uint64_t(high) << 32;
			return true;
		}

		/// Reads exactly `length` bytes, growing the storage only as bytes arrive.
		bool undoSerializerGetBytes(std::istream& in, std::uint32_t length, std::string& bytes)
		{
			bytes.clear();
			while (bytes.size() < length)
			{
				// A length of 2.5 MiB is read as 1, 1 and 0.5 MiB. A length of 3 GiB in a file of
				// a few KiB fails on the first piece, with 1 MiB allocated.
				const std::size_t piece = std::min<std::size_t>(undoSerializerReadChunk, length - bytes.size());
				const std::size_t offset = bytes.size();
				bytes.resize(offset + piece);
				if (!in.read(bytes.data() + offset, std::streamsize(piece)))
					return false;
			}
			return true;
		}

		void undoSerializerWriteFile(const std::string& path, const UndoLevel& level)
		{
			// The whole file is built in memory first, since the atomic save takes finished bytes.
			// A failed save is only logged, as no caller is waiting for a result.
			std::ostringstream out(std::ios::binary);
			UndoSerializer::writeOut(out, level);
			const std::string bytes = std::move(out).str();
			if (!saveFileAtomically(path, {std::span<const char>(bytes.data(), bytes.size())}, undoSerializerCategory))
				QV_LOG(Log::Error, undoSerializerCategory, "Cannot open file to write undo stack");
		}
	}

	UndoSerializer::UndoSerializer(std::string directory)
		: m_directory(std::move(directory))
		, m_writer(1)
	{
	}

	UndoSerializer::~UndoSerializer()
	{
		waitUntilWriterFinished();
		m_writer.join();
	}

	std::string UndoSerializer::pathOf(std::uint64_t id) const
	{
		return m_directory + fmt::vformat("/{}.bin", fmt::make_format_args(id));
	}

	void UndoSerializer::writeUndoFileAsync(UndoLevel level)
	{
		try
		{
			// The job owns its path and its level, so it does not depend on the recorder's stack,
			// which may change before the worker gets to it.
			m_writer.enqueue([path = pathOf(level.id), level = std::move(level)] { undoSerializerWriteFile(path, level); });
		}
		catch (const std::exception& e)
		{
			// A failure here costs only the file; the level in the recorder's memory is not
			// affected.
			QV_LOG(Log::Error, undoSerializerCategory,
				   std::string("Could not enqueue write to undo file. Undo file might not be restorable. Details: ") +
					   e.what());
		}
	}

	void UndoSerializer::waitUntilWriterFinished()
	{
		try
		{
			m_writer.waitUntilFinished(0);
		}
		catch (const std::exception& e)
		{
			QV_LOG(Log::Error, undoSerializerCategory, std::string("Waiting for thread failed with: ") + e.what());
		}
	}

	void UndoSerializer::writeOut(std::ostream& out, const UndoLevel& level)
	{
		if (level.frames.empty())
			return;
		auto sizeOf = [](const std::shared_ptr<const ByteBuffer>& block) { return block ? block->size() : 0; };
		// The 12 stands for the id (8 bytes) and the focus (4 bytes). Counts and length fields are
		// not included, and readIn has to add up the same parts. Frames of 100 and 50 bytes, a
		// description of 4 and one component of 30 give 12 + 4 + 150 + 30 = 196.
		std::uint32_t total = 12 + std::uint32_t(level.description.size());
		for (const auto& block : level.frames)
			total += std::uint32_t(sizeOf(block));
		for (const ByteBuffer& block : level.components)
			total += std::uint32_t(block.size());

		undoSerializerPut32(out, total);
		undoSerializerPut32(out, std::uint32_t(level.frames.size()));
		for (const auto& block : level.frames)
		{
			// A missing block is written with length 0, which readIn refuses, so such a level
			// cannot be restored from its file.
			undoSerializerPut32(out, std::uint32_t(sizeOf(block)));
			if (block)
				out.write(reinterpret_cast<const char*>(block->data()), std::streamsize(block->size()));
		}
		undoSerializerPut64(out, level.id);
		undoSerializerPut32(out, level.focusFrame);
		undoSerializerPut32(out, std::uint32_t(level.description.size()));
		out.write(level.description.data(), std::streamsize(level.description.size()));
		undoSerializerPut32(out, std::uint32_t(level.components.size()));
		for (const ByteBuffer& block : level.components)
		{
			undoSerializerPut32(out, std::uint32_t(block.size()));
			out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
		}
	}

	std::optional<UndoLevel> UndoSerializer::readIn(std::istream& in)
	{
		UndoLevel level;
		std::uint32_t total = 0, frameCount = 0, sum = 0;
		std::string bytes;
		if (!undoSerializerGet32(in, total) || !undoSerializerGet32(in, frameCount) || frameCount == 0)
			return std::nullopt;
		for (std::uint32_t i = 0; i < frameCount; ++i)
		{
			std::uint32_t length = 0;
			// A compressed frame is never empty: a zero length marks a level that cannot be restored.
			if (!undoSerializerGet32(in, length) || length == 0 || !undoSerializerGetBytes(in, length, bytes))
				return std::nullopt;
			// Each level read gets blocks of its own: frames that were shared between levels in
			// memory are stored in every file and are not joined again.
			level.frames.push_back(std::make_shared<const ByteBuffer>(ByteBuffer::copyFrom(bytes.data(), bytes.size())));
			sum += length;
		}
		std::uint32_t descriptionLength = 0;
		if (!undoSerializerGet64(in, level.id) || !undoSerializerGet32(in, level.focusFrame) ||
			!undoSerializerGet32(in, descriptionLength) || !undoSerializerGetBytes(in, descriptionLength, level.description))
			return std::nullopt;
		sum += 12 + descriptionLength;

		// The component section may be absent: a file that ends after the description is accepted.
		// Peeking at the end sets the stream's end flag, which the other branch clears.
		if (in.peek() != std::istream::traits_type::eof())
		{
			std::uint32_t componentCount = 0;
			if (!undoSerializerGet32(in, componentCount))
				return std::nullopt;
			for (std::uint32_t i = 0; i < componentCount; ++i)
			{
				std::uint32_t length = 0;
				if (!undoSerializerGet32(in, length) || !undoSerializerGetBytes(in, length, bytes))
					return std::nullopt;
				sum += length;
				// Unlike an empty frame, an empty component does not spoil the level; only that
				// component's settings are lost.
				if (bytes.empty())
				{
					QV_LOG(Log::Warning, undoSerializerCategory, "Could not restore component");
					continue;
				}
				level.components.push_back(ByteBuffer::copyFrom(bytes.data(), bytes.size()));
			}
		}
		else
			in.clear();
		// The focused frame is one of the level's frames: a focus beyond them (a flipped bit) makes
		// the level as unusable as a wrong length does.
		if (sum != total || level.focusFrame >= level.frames.size())
		{
			QV_LOG(Log::Warning, undoSerializerCategory, "Found corrupted undo level");
			return std::nullopt;
		}
		return level;
	}

	std::vector<UndoLevel> UndoSerializer::restoreUndoStack(bool pruneFiles)
	{
		if (!Filesystem::Directory(m_directory).exists())
		{
			QV_LOG(Log::Error, undoSerializerCategory, "Trying to restore from non-existing file");
			return {};
		}
		std::vector<std::pair<std::uint64_t, std::string>> files;
		for (const Filesystem::Path& entry : Filesystem::Directory(m_directory).scan())
		{
			if (!entry.exists() || !entry.isFile() || entry.extension() != "bin")
				continue;
			const std::string base = entry.baseName();
			// Only the leading digits of the name form the id, and names without any are ignored.
			std::size_t digits = 0;
			while (digits < base.size() && std::isdigit(static_cast<unsigned char>(base[digits])))
				++digits;
			// The largest 64-bit number, 18446744073709551615, has 20 digits, so longer names
			// cannot be ids. A 20-digit name can still be too large, which the range check after
			// the conversion catches.
			if (digits == 0 || digits > 20)
				continue;
			// The conversion sets errno only on failure, so an older error must be cleared first.
			errno = 0;
			const unsigned long long id = std::strtoull(base.substr(0, digits).c_str(), nullptr, 10);
			if (errno == ERANGE)
				continue;
			files.emplace_back(std::uint64_t(id), entry.makeNative());
		}
		// The ids are compared as numbers, which puts 9 before 10; sorting by file name would not.
		std::sort(files.begin(), files.end());

		std::vector<UndoLevel> levels;
		std::vector<std::string> removal;
		for (const auto& [id, path] : files)
		{
			std::ifstream in(path, std::ios::binary);
			if (!in.is_open())
			{
				QV_LOG(Log::Error, undoSerializerCategory,
					   "Failed to open " + path + ".\n Exception: " + std::strerror(errno) +
						   ".\n Error Code: system:" + std::to_string(errno));
				continue;
			}
			// A readable file under the wrong number counts as damaged too, because its name and
			// the id stored inside must agree.
			std::optional<UndoLevel> level = readIn(in);
			// A level is whole on its own, so a damaged file costs that level only.
			if (!level || level->id != id)
			{
				QV_LOG(Log::Warning, undoSerializerCategory,
					   "Interrupt reading at corrupt undo level. Error: " + path + " is damaged");
				// Without pruning, the damaged file is left on disk and merely missing from the
				// result.
				if (pruneFiles)
					removal.push_back(std::to_string(id));
				continue;
			}
			levels.push_back(std::move(*level));
		}
		// The newest levels are the ones worth keeping: the oldest surplus goes.
		if (pruneFiles && levels.size() > m_maxLevels)
		{
			// With 25 readable files and a maximum of 20, the surplus is 5: the first five levels,
			// which have the lowest ids, go from both the result and the disk.
			const std::size_t surplus = levels.size() - m_maxLevels;
			for (std::size_t i = 0; i < surplus; ++i)
				removal.push_back(std::to_string(levels[i].id));
			levels.erase(levels.begin(), levels.begin() + std::ptrdiff_t(surplus));
		}
		if (!removal.empty())
		{
			// Where no thread can start (a limit on the user's threads), the files go here.
			try
			{
				// The detached thread works on its own copies of the ids and the directory, so the
				// serializer may be destroyed before it ends.
				std::thread(deleteUndoFiles, removal, m_directory).detach();
			}
			catch (const std::system_error&)
			{
				deleteUndoFiles(std::move(removal), m_directory);
			}
		}
		return levels;
	}

	void deleteUndoFiles(std::vector<std::string> ids, const std::string& directory)
	{
		for (const std::string& id : ids)
		{
			// The name has to be built as in pathOf, or the files would not be found. A file that
			// cannot be removed is logged and the remaining ids are still handled.
			const Filesystem::File file(directory + "/" + id + ".bin");
			if (file.exists() && !file.remove())
				QV_LOG(Log::Warning, undoSerializerCategory, "Could not remove undo file, restoring might not be correct");
		}
	}
}
