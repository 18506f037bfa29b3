#pragma once
// Mirrors the levels of one undo stack as files "<id>.bin" in one directory and reads such a
// directory back. Writes run in queue order on a pool of one worker; each file is written whole
// or not at all (a temporary file renamed into place).

#include "sdk/core/ThreadPool.h"
#include "structures/UndoLevel.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::Seg::internal
{
	class UndoSerializer
	{
	public:
		/// The directory is neither checked nor created here.
		explicit UndoSerializer(std::string directory);
		/// Waits for every queued write, then stops the worker.
		~UndoSerializer();
		UndoSerializer(const UndoSerializer&) = delete;
		UndoSerializer& operator=(const UndoSerializer&) = delete;

		const std::string& directory() const { return m_directory; }
		std::uint64_t maxLevels() const { return m_maxLevels; }

		/// Queues the write of the level's file and returns at once.
		void writeUndoFileAsync(UndoLevel level);
		/// Returns when every write queued so far has run.
		void waitUntilWriterFinished();

		/// The file form of a level (nothing for a level without frames).
		static void writeOut(std::ostream& out, const UndoLevel& level);
		/// One level, or nothing when the bytes are short, inconsistent (the lengths do not add up
		/// to the total, the focused frame is not one of the frames) or not a level.
		static std::optional<UndoLevel> readIn(std::istream& in);

		/// The levels of the directory's files, oldest id first. Unreadable files are skipped.
		/// With `pruneFiles`, unreadable files and the oldest files beyond `maxLevels` readable
		/// ones are removed in the background, and only the newest `maxLevels` levels returned.
		std::vector<UndoLevel> restoreUndoStack(bool pruneFiles);

		/// The path of the file of level `id`.
		std::string pathOf(std::uint64_t id) const;

	private:
		std::string m_directory;
		std::uint64_t m_maxLevels = 20;
		Threading::ThreadPool m_writer;
	};

	/// Removes the files "<id>.bin" of the ids from `directory`; a missing file is no error.
	void deleteUndoFiles(std::vector<std::string> ids, const std::string& directory);
}
