#pragma once
// Undo stack of one label map: each level holds every frame compressed with zstd, frames that did
// not change sharing the previous level's block, plus compressed snapshots of chosen components'
// settings. A byte budget over the compressed data drops the oldest levels; an optional file
// mirror writes each new level in the background and removes the files of dropped levels.
// Levels are numbered from 0, the oldest. Used from one thread at a time.

#include "sdk/core/ByteBuffer.h"
#include "structures/UndoLevel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::Seg
{
	namespace internal
	{
		class UndoSerializer;
	}

	class UndoRecorder
	{
	public:
		/// The label map's frame count and frame sizes must stay as they are for the recorder's life.
		UndoRecorder(SharedImageSet& labelMap, std::uint64_t sizeLimit, std::vector<std::string> componentIds = {});
		~UndoRecorder();
		UndoRecorder(const UndoRecorder&) = delete;
		UndoRecorder& operator=(const UndoRecorder&) = delete;

		/// Records a level in which every frame counts as changed.
		void recordUndoLevel(const std::string& description, std::uint64_t id);
		/// Records a level compressing only the listed frames (all of them on an empty stack).
		/// An empty list on a non-empty stack records nothing.
		void recordUndoLevel(const std::string& description, std::uint64_t id, std::vector<std::uint64_t> changedFrames);
		/// Writes level `index` back into the label map and its components and returns the level's
		/// focused frame; none (and the label map untouched) when the index is out of range or the
		/// level does not fit the label map (other frame count or sizes, a focus beyond its frames).
		std::optional<std::uint32_t> restoreUndoLevel(std::uint64_t index);
		/// Drops every level newer than `index`.
		void deleteLevelsAfter(std::uint64_t index);

		/// Compressed bytes held by the stack: each distinct block once.
		std::uint64_t currentSize() const { return m_size; }
		std::size_t levelCount() const { return m_levels.size(); }
		const std::vector<internal::UndoLevel>& levels() const { return m_levels; }

		/// Attaches a file mirror in `directory` (created when missing); refused when one is attached.
		void setupSerializer(const std::string& directory);
		/// Replaces the attached mirror.
		void setupSerializer(std::unique_ptr<internal::UndoSerializer> serializer);
		/// Returns when the mirror has written every queued level.
		void waitWritingDone() const;
		/// With true, file removals finish before the call that started them returns.
		void setWaitDeletingDone(bool wait) { m_waitDeletingDone = wait; }
		/// Removes the files of the ids (after the pending writes); nothing without a mirror.
		void deleteUndoFilesAsync(std::vector<std::string> ids) const;

	private:
		/// Removes the level at `position` from the stack, updating the byte count.
		std::string dropLevel(std::size_t position);

		SharedImageSet& m_labelMap;
		std::uint64_t m_maxFrameBytes = 0;
		std::uint64_t m_sizeLimit;
		std::uint64_t m_size = 0;
		std::vector<internal::UndoLevel> m_levels;
		std::vector<std::string> m_componentIds;
		ByteBuffer m_scratch;
		std::unique_ptr<internal::UndoSerializer> m_serializer;
		std::string m_undoDirectory;
		bool m_waitDeletingDone = false;
	};
}
