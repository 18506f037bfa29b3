/*
 * Keeps a label map's history as compressed levels. Recording compresses the changed frames,
 * borrows the newest level's blocks for the rest, adds component settings, drops the oldest levels
 * while the byte budget is exceeded, and then hands the new level to the serializer if one is
 * attached. Restoring writes a level back but leaves the stack alone: newer levels stay until
 * deleteLevelsAfter removes them. The byte count in m_size rises while recording and falls in
 * dropLevel, and both rely on neighbouring levels sharing unchanged blocks.
 */
#include "structures/UndoRecorder.h"

#include "sdk/core/Compression.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/UndoSerializer.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr const char* undoRecorderCategory = "Seg.UndoRecorder";

		struct CompressSisResult
		{
			std::vector<std::shared_ptr<const ByteBuffer>> frames;
			std::uint64_t totalBytes = 0;
		};

		/// Compresses the listed frames into their slots; the scratch buffer grows by doubling up
		/// to the bound when a frame does not fit.
		void compressImageSet(const SharedImageSet& labelMap, const std::vector<std::uint64_t>& indices,
							  CompressSisResult& result, ByteBuffer& scratch, std::size_t maxCompressedSize,
							  Compression::zstd::Context& context)
		{
			for (std::uint64_t i : indices)
			{
				// The result has one slot per frame, so an index beyond the label map must be
				// skipped before it is used to address a slot.
				if (i >= std::uint64_t(labelMap.size()))
					continue;
				const MemImage* frame = labelMap.mem(int(i));
				if (!frame)
					continue;
				const ByteBufferView source(frame->pointer(), frame->byteSize());
				std::size_t n = context.compressTo(source, scratch.mutableView(), 1);
				while (n == 0)
				{
					if (scratch.size() >= maxCompressedSize)
						break;
					// With a bound of 1000 bytes the scratch starts at 50 and goes through 100,
					// 200, 400 and 800 to 1000; a failure at 1000 ends the loop.
					scratch = ByteBuffer(std::min(maxCompressedSize, std::max<std::size_t>(1, 2 * scratch.size())));
					n = context.compressTo(source, scratch.mutableView(), 1);
				}
				if (n == 0)
					continue;
				result.totalBytes += n;
				// The block is copied at its exact size, so a level holds no slack and the scratch
				// is free for the next frame.
				result.frames[i] = std::make_shared<const ByteBuffer>(ByteBuffer::copyFrom(scratch.data(), n));
			}
		}

		void undoRecorderRemoveFiles(internal::UndoSerializer& serializer, std::vector<std::string> ids,
									 const std::string& directory, bool wait)
		{
			// A write still in the queue could otherwise create the file of a dropped level again
			// after its removal.
			serializer.waitUntilWriterFinished();
			std::thread remover;
			// Where no thread can start (a limit on the user's threads), the files go here.
			try
			{
				// The ids are copied rather than moved, because the fallback below still needs
				// them when the thread cannot start. The thread has its own ids and directory, so
				// once detached it can outlive the recorder.
				remover = std::thread(internal::deleteUndoFiles, ids, directory);
			}
			catch (const std::system_error&)
			{
				internal::deleteUndoFiles(std::move(ids), directory);
				return;
			}
			if (wait)
				remover.join();
			else
				remover.detach();
		}
	}

	UndoRecorder::UndoRecorder(SharedImageSet& labelMap, std::uint64_t sizeLimit, std::vector<std::string> componentIds)
		: m_labelMap(labelMap)
		, m_sizeLimit(sizeLimit)
		, m_componentIds(std::move(componentIds))
	{
		internal::registerUndoLevelMetaType();
		// The largest frame decides the compression bound for every later level, which is why
		// frame sizes may not grow afterwards.
		for (int i = 0; i < labelMap.size(); ++i)
			if (const MemImage* frame = labelMap.mem(i))
				m_maxFrameBytes = std::max<std::uint64_t>(m_maxFrameBytes, frame->byteSize());
	}

	// Defined here because destroying the serializer pointer needs the complete UndoSerializer
	// type.
	UndoRecorder::~UndoRecorder() = default;

	void UndoRecorder::recordUndoLevel(const std::string& description, std::uint64_t id)
	{
		std::vector<std::uint64_t> all(std::size_t(std::max(0, m_labelMap.size())));
		for (std::size_t i = 0; i < all.size(); ++i)
			all[i] = i;
		recordUndoLevel(description, id, std::move(all));
	}

	void UndoRecorder::recordUndoLevel(const std::string& description, std::uint64_t id,
									   std::vector<std::uint64_t> changedFrames)
	{
		if (changedFrames.empty() && !m_levels.empty())
			return;
		const std::size_t bound = Compression::zstd::getMaxCompressedSize(m_maxFrameBytes);
		// The scratch is a member, so the size it grew to for one level is kept for the next.
		if (m_scratch.isEmpty())
			m_scratch = ByteBuffer(std::max<std::size_t>(1, bound / 20));

		const std::size_t frameCount = std::size_t(std::max(0, m_labelMap.size()));
		// The first level has no older one to borrow from, so the given list is replaced by all
		// frames.
		if (m_levels.empty())
		{
			changedFrames.resize(frameCount);
			for (std::size_t i = 0; i < frameCount; ++i)
				changedFrames[i] = i;
		}
		// A frame listed twice is compressed (and counted) once.
		std::sort(changedFrames.begin(), changedFrames.end());
		changedFrames.erase(std::unique(changedFrames.begin(), changedFrames.end()), changedFrames.end());

		CompressSisResult result;
		result.frames.resize(frameCount);
		Compression::zstd::Context context;
		compressImageSet(m_labelMap, changedFrames, result, m_scratch, bound, context);
		if (!m_levels.empty())
		{
			// Unlisted frames take over the newest level's block itself, at no cost in bytes: with
			// 100 frames and 3 changed, only 3 new blocks are added. This assumes that the label
			// map differs from the newest level in the listed frames only. Borrowing from the
			// direct neighbour also keeps shared blocks in unbroken runs, which dropLevel depends
			// on.
			const internal::UndoLevel& newest = m_levels.back();
			for (std::size_t i = 0; i < frameCount && i < newest.frames.size(); ++i)
				if (!result.frames[i])
					result.frames[i] = newest.frames[i];
		}

		internal::UndoLevel level;
		level.frames = std::move(result.frames);
		level.description = description;
		// The field is unsigned, so a negative focus is stored as 0.
		level.focusFrame = std::uint32_t(std::max(0, m_labelMap.selection().focus()));
		level.id = id;
		m_size += result.totalBytes;

		for (const DataComponentBase* component : m_labelMap.components().getAll())
		{
			const std::string componentId = component->id();
			if (std::find(m_componentIds.begin(), m_componentIds.end(), componentId) == m_componentIds.end())
				continue;
			Properties record;
			component->configuration(&record);
			// The id travels inside the record, so restoreUndoLevel can find the component the
			// settings belong to.
			record.setParam("id", componentId);
			const std::string text = PropertiesIO::saveToString(record, PropertiesIO::TextFormat, "");
			// This buffer has the worst-case size from the start, so no growing loop is needed as
			// for the frames.
			ByteBuffer compressed(Compression::zstd::getMaxCompressedSize(text.size()));
			const std::size_t n = context.compressTo(ByteBufferView(text.data(), text.size()), compressed.mutableView(), 1);
			if (n > 0 && !compressed.isEmpty())
			{
				m_size += n;
				level.components.push_back(ByteBuffer::copyFrom(compressed.data(), n));
			}
			else
				QV_LOG(Log::Warning, undoRecorderCategory, "Could not serialize component with ID: " + componentId);
		}
		m_levels.push_back(std::move(level));

		std::vector<std::string> dropped;
		// With a limit of 100 and unshared levels of 60, 30 and 40 bytes, the sum of 130 drops the
		// first level and stops at 70. The newest level stays even when it alone exceeds the
		// limit.
		while (m_size > m_sizeLimit && m_levels.size() > 1)
			dropped.push_back(dropLevel(0));
		if (!dropped.empty() && m_serializer)
			undoRecorderRemoveFiles(*m_serializer, std::move(dropped), m_undoDirectory, m_waitDeletingDone);
		// The serializer gets its own copy of the level, which shares the frame blocks, so the
		// stack may drop the level while its write is still pending.
		if (m_serializer)
			m_serializer->writeUndoFileAsync(m_levels.back());
	}

	std::string UndoRecorder::dropLevel(std::size_t position)
	{
		const internal::UndoLevel& level = m_levels[position];
		// Levels share a frame's block only in runs of neighbours, so a block is still held by the
		// stack exactly when a neighbouring level holds it. Copies held by pending writes do not
		// count: they go once written.
		auto sharedWithNeighbour = [&](std::size_t frame) {
			const auto& block = level.frames[frame];
			if (position > 0 && m_levels[position - 1].frames.size() > frame && m_levels[position - 1].frames[frame] == block)
				return true;
			return position + 1 < m_levels.size() && m_levels[position + 1].frames.size() > frame &&
				   m_levels[position + 1].frames[frame] == block;
		};
		// Only blocks that leave the stack with this level are subtracted. If frame 0 is shared
		// with the next level and frame 1 has 40 bytes of its own, the count falls by 40 for the
		// frames. The minimum keeps the unsigned count from wrapping below zero.
		for (std::size_t i = 0; i < level.frames.size(); ++i)
			if (level.frames[i] && !sharedWithNeighbour(i))
				m_size -= std::min<std::uint64_t>(m_size, level.frames[i]->size());
		for (const ByteBuffer& component : level.components)
			m_size -= std::min<std::uint64_t>(m_size, component.size());
		// The id is read before the erase, after which the reference to the level is no longer
		// valid.
		std::string id = std::to_string(level.id);
		m_levels.erase(m_levels.begin() + std::ptrdiff_t(position));
		return id;
	}

	std::optional<std::uint32_t> UndoRecorder::restoreUndoLevel(std::uint64_t index)
	{
		if (index >= m_levels.size())
			return std::nullopt;
		const internal::UndoLevel& level = m_levels[std::size_t(index)];
		const int frameCount = m_labelMap.size();
		if (level.frames.size() != std::size_t(std::max(0, frameCount)))
			return std::nullopt;
		// The focus handed back must name one of the label map's frames.
		if (!level.frames.empty() && level.focusFrame >= level.frames.size())
			return std::nullopt;

		// Every frame is decompressed aside first, so a damaged level leaves the label map as it was.
		Compression::zstd::Context context;
		std::vector<ByteBuffer> restored(level.frames.size());
		for (int i = 0; i < frameCount; ++i)
		{
			const MemImage* frame = m_labelMap.mem(i);
			// A missing frame or block refuses the whole level while no pixel has been written
			// yet.
			if (!frame || !level.frames[std::size_t(i)])
				return std::nullopt;
			restored[std::size_t(i)] = ByteBuffer(frame->byteSize());
			if (!context.decompressTo(level.frames[std::size_t(i)]->view(), restored[std::size_t(i)].mutableView()))
				return std::nullopt;
		}
		for (int i = 0; i < frameCount; ++i)
		{
			MemImage* frame = m_labelMap.mem(i);
			std::copy_n(restored[std::size_t(i)].data(), frame->byteSize(), static_cast<std::uint8_t*>(frame->pointer()));
			m_labelMap.get(i)->setDirtyMem();
		}

		// Settings are restored as far as possible: the frames are already in place, so an
		// unreadable snapshot is skipped and does not turn the call into a failure. A snapshot
		// whose component no longer exists has no effect.
		for (const ByteBuffer& snapshot : level.components)
		{
			const ByteBuffer text = context.decompress(snapshot.view());
			if (text.isEmpty())
			{
				QV_LOG(Log::Warning, undoRecorderCategory, "Could not decompress component. Skipping.");
				continue;
			}
			const std::unique_ptr<Properties> record = PropertiesIO::loadFromString(
				std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), PropertiesIO::TextFormat);
			if (!record)
			{
				QV_LOG(Log::Warning, undoRecorderCategory, "Could not restore component");
				continue;
			}
			std::string componentId;
			if (!record->param("id", componentId))
				continue;
			for (DataComponentBase* component : m_labelMap.components().getAll())
				if (component->id() == componentId)
				{
					component->configure(record.get());
					break;
				}
		}
		return level.focusFrame;
	}

	void UndoRecorder::deleteLevelsAfter(std::uint64_t index)
	{
		std::vector<std::string> dropped;
		// Dropping from the back keeps the positions of the remaining levels. With 5 levels and
		// index 2, levels 4 and 3 go and 0 to 2 stay.
		while (index + 1 < m_levels.size())
			dropped.push_back(dropLevel(m_levels.size() - 1));
		if (!dropped.empty() && m_serializer)
			undoRecorderRemoveFiles(*m_serializer, std::move(dropped), m_undoDirectory, m_waitDeletingDone);
	}

	void UndoRecorder::setupSerializer(const std::string& directory)
	{
		if (m_serializer)
		{
			QV_LOG(Log::Results, undoRecorderCategory, "UndoSerializer already set");
			return;
		}
		const Filesystem::Directory folder(directory);
		if (!folder.exists() && !folder.create())
		{
			QV_LOG(Log::Error, undoRecorderCategory, "Could not create directory for undo files");
			return;
		}
		// Levels already on the stack are not written; the mirror starts with the next recorded
		// level.
		m_undoDirectory = directory;
		m_serializer = std::make_unique<internal::UndoSerializer>(directory);
	}

	void UndoRecorder::setupSerializer(std::unique_ptr<internal::UndoSerializer> serializer)
	{
		if (!serializer)
		{
			QV_LOG(Log::Error, undoRecorderCategory, "No serializer");
			return;
		}
		// The previous serializer is destroyed here, which waits for its queued writes. The
		// directory is read through the member because the parameter is null after the move.
		m_serializer = std::move(serializer);
		m_undoDirectory = m_serializer->directory();
	}

	void UndoRecorder::waitWritingDone() const
	{
		if (m_serializer)
			m_serializer->waitUntilWriterFinished();
	}

	// The caller is held until pending writes are done; only the removal itself runs in the
	// background, and not even that when m_waitDeletingDone is set.
	void UndoRecorder::deleteUndoFilesAsync(std::vector<std::string> ids) const
	{
		if (m_serializer)
			undoRecorderRemoveFiles(*m_serializer, std::move(ids), m_undoDirectory, m_waitDeletingDone);
	}
}
