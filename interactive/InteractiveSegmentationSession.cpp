#include "interactive/InteractiveSegmentationSession.h"

#include "graph/MessageText.h"
#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>

namespace Quorvane
{
	namespace
	{
		/// The label of a tentative result, before it is accepted.
		constexpr uint8_t sessionMark = 255;
		/// The highest object label: its background is 253, and 254 and 255 are reserved.
		constexpr int sessionLastObjectLabel = 252;

		/// Plane i of a set of byte frames when it has `voxels` values.
		uint8_t* sessionPlane(const SharedImageSet* set, int i, size_t voxels)
		{
			auto* p = set && i >= 0 && i < set->size() ? dynamic_cast<TypedImage<uint8_t>*>(set->mem(i)) : nullptr;
			return p && p->elementCount() == voxels ? p->pointer() : nullptr;
		}

		/// An object a panel opened on the map reads: 255 there marks an earlier run's result.
		bool objectAtStart(uint8_t v)
		{
			return v != 0 && v != sessionMark;
		}

		void objectLabelMissing(int frame, int highest)
		{
			if (highest == sessionMark)
				QV_LOG(Log::Error, "",
				       text("Frame ", frame,
				            " of the label map holds label 255, which marks the tentative result, where the ",
				            "panel did not write it: it is another tool's object, no object label above it is left, ",
				            "so no object is segmented in the frame"));
			else
				QV_LOG(Log::Error, "",
				       text("Frame ", frame, " of the label map holds label ", highest,
				            ": no object label above its objects is left, so no object is segmented in it"));
		}
	} // namespace

	InteractiveSegmentationSession::InteractiveSegmentationSession(InteractiveSegmentationAlgorithm& algorithm)
	    : m_algorithm(algorithm)
	{
	}

	InteractiveSegmentationSession::~InteractiveSegmentationSession()
	{
		if (m_replacements)
			m_replacements->disconnect();
	}

	InteractiveSegmentationSession::Bytes* InteractiveSegmentationSession::frameBytes(int i) const
	{
		const SharedImageSet* set = m_algorithm.labelSet;
		return set && i >= 0 && i < set->size() ? dynamic_cast<Bytes*>(set->mem(i)) : nullptr;
	}

	uint8_t* InteractiveSegmentationSession::recordPlane(int i, size_t voxels) const
	{
		return sessionPlane(m_algorithm.labelSnapshot.get(), i, voxels);
	}

	uint8_t* InteractiveSegmentationSession::seenPlane(int i, size_t voxels) const
	{
		return sessionPlane(m_seen.get(), i, voxels);
	}

	void InteractiveSegmentationSession::start()
	{
		forget();
		m_running = true;
		SharedImageSet* labels = m_algorithm.labelSet;
		if (!labels || !ensureRecord())
			return;
		for (int i = 0; i < labels->size(); ++i)
		{
			const Bytes* frame = frameBytes(i);
			uint8_t* record = frame ? recordPlane(i, frame->elementCount()) : nullptr;
			if (!record)
				continue;
			const int highest = readObjects(i, record);
			if (highest == 0)
				continue;
			// The background of an object is its label + 1, and 254 and 255 are reserved. A frame
			// with no label left above its objects takes no seeds and is not segmented while it
			// holds them: any label an object holds would merge the new object into it.
			if (highest + 1 > sessionLastObjectLabel)
				objectLabelMissing(i, highest);
			else
				m_algorithm.setCurrentObjectLabel(highest + 1, i);
		}
	}

	void InteractiveSegmentationSession::forget()
	{
		m_algorithm.labelSnapshot.reset();
		m_seen.reset();
		m_objectsWritten.clear();
		m_frames.clear();
		m_stroke = {};
		m_beforeUndo.reset();
		if (m_replacements)
			m_replacements->disconnect();
		m_replacements.reset();
		if (SharedImageSet* labels = m_algorithm.labelSet)
			m_replacements = labels->frameReplaced.connect([this](int i) { frameReplaced(i); });
	}

	void InteractiveSegmentationSession::frameReplaced(int i)
	{
		// Without a session the caller's edits of the map are its seeds, whatever frame holds them.
		if (!m_running)
			return;
		takeInOutsideEdits(i);
		if (i >= 0 && i < int(m_frames.size()) && m_algorithm.labelSet)
			m_frames[size_t(i)] = m_algorithm.labelSet->getShared(i);
	}

	bool InteractiveSegmentationSession::ensureRecord()
	{
		SharedImageSet* labels = m_algorithm.labelSet;
		if (!labels)
			return false;
		std::unique_ptr<SharedImageSet>& record = m_algorithm.labelSnapshot;
		const int n = labels->size();
		// A frame the host added to the set starts with the object label of a fresh panel.
		if (int(m_algorithm.objectLabels.size()) < n)
			m_algorithm.objectLabels.resize(size_t(n), 1);
		if (!record || !m_seen || record->size() != n || m_seen->size() != n)
			return followFrames();
		// A frame the host replaced by one of another size is read again on its own, as a fresh
		// panel reads it: the record of every other frame stays.
		for (int i = 0; i < n; ++i)
			if (const Bytes* frame = frameBytes(i);
			    frame && !(recordPlane(i, frame->elementCount()) && seenPlane(i, frame->elementCount())) &&
			    !readFrame(i))
				return false;
		return true;
	}

	bool InteractiveSegmentationSession::followFrames()
	{
		SharedImageSet* labels = m_algorithm.labelSet;
		std::unique_ptr<SharedImageSet>& record = m_algorithm.labelSnapshot;
		const int n = labels->size();
		auto nextRecord = std::make_unique<SharedImageSet>();
		auto nextSeen = std::make_unique<SharedImageSet>();
		std::vector<bool> written(size_t(n), false);
		std::vector<std::weak_ptr<SharedImage>> readFrom(static_cast<size_t>(n));
		std::vector<int> fresh;
		int strokeFrame = -1;
		for (int i = 0; i < n; ++i)
		{
			const std::shared_ptr<SharedImage> frame = labels->getShared(i);
			readFrom[size_t(i)] = frame;
			int kept = -1;
			for (int k = 0; record && m_seen && k < int(m_frames.size()) && kept < 0; ++k)
				if (k < record->size() && k < m_seen->size() && m_frames[size_t(k)].lock() == frame)
					kept = k;
			if (kept >= 0)
			{
				nextRecord->add(record->getShared(kept), record->matrix(kept));
				nextSeen->add(m_seen->getShared(kept), m_seen->matrix(kept));
				written[size_t(i)] = m_objectsWritten[size_t(kept)];
				if (kept == m_stroke.frame)
					strokeFrame = i;
				continue;
			}
			std::unique_ptr<SharedImage> recordFrame = frame->clone(), seenFrame = frame->clone();
			if (!recordFrame || !seenFrame)
			{
				record.reset();
				m_seen.reset();
				m_frames.clear();
				return false;
			}
			nextRecord->add(std::shared_ptr<SharedImage>(std::move(recordFrame)), labels->matrix(i));
			nextSeen->add(std::shared_ptr<SharedImage>(std::move(seenFrame)), labels->matrix(i));
			fresh.push_back(i);
		}
		record = std::move(nextRecord);
		m_seen = std::move(nextSeen);
		m_objectsWritten = std::move(written);
		m_frames = std::move(readFrom);
		if (strokeFrame != m_stroke.frame)
		{
			m_stroke = {};
			m_beforeUndo.reset();
		}
		for (int i : fresh)
			if (const Bytes* frame = frameBytes(i))
				readObjects(i, recordPlane(i, frame->elementCount()));
		return true;
	}

	bool InteractiveSegmentationSession::readFrame(int i)
	{
		SharedImageSet* labels = m_algorithm.labelSet;
		const Bytes* frame = frameBytes(i);
		std::unique_ptr<SharedImageSet>& record = m_algorithm.labelSnapshot;
		if (!frame || !record || !m_seen || record->size() != labels->size() || m_seen->size() != labels->size())
			return false;
		if (!(record->replace(i, labels->get(i)->clone()) && m_seen->replace(i, labels->get(i)->clone())))
			return false;
		uint8_t* plane = recordPlane(i, frame->elementCount());
		if (!plane || !seenPlane(i, frame->elementCount()))
			return false;
		m_objectsWritten[size_t(i)] = false;
		m_frames[size_t(i)] = labels->getShared(i);
		readObjects(i, plane);
		return true;
	}

	int InteractiveSegmentationSession::readObjects(int i, uint8_t* record) const
	{
		const Bytes* frame = frameBytes(i);
		const size_t n = frame->elementCount();
		std::fill(record, record + n, uint8_t(0));
		m_algorithm.labelSnapshot->get(i)->setDirtyMem();
		// Without a session the caller's edits of the map are its seeds.
		if (!m_running)
			return 0;
		std::array<bool, 256> held{};
		const uint8_t* v = frame->pointer();
		for (size_t k = 0; k < n; ++k)
			held[v[k]] = true;
		const int L = m_algorithm.currentObjectLabel(i);
		int highest = 0;
		for (int label = 1; label < sessionMark; ++label)
			if (held[size_t(label)] && label != L && label != L + 1)
				highest = label;
		// A frame holding only the object label and its background holds seeds.
		if (highest == 0)
			return 0;
		for (size_t k = 0; k < n; ++k)
			record[k] = objectAtStart(v[k]) ? v[k] : uint8_t(0);
		return std::max(highest, L + 1);
	}

	bool InteractiveSegmentationSession::onImageGrid(int i, bool log) const
	{
		const SharedImageSet* images = m_algorithm.imageSet;
		const SharedImageSet* labels = m_algorithm.labelSet;
		const SharedImage* image = images && i >= 0 && i < images->size() ? images->get(i) : nullptr;
		const SharedImage* label = labels && i >= 0 && i < labels->size() ? labels->get(i) : nullptr;
		if (!image || !label)
			return true;
		const ImageDescriptor d = label->descriptor();
		std::string why;
		if (d.pixelType != PixelType::UByte || d.channels != 1)
			why = "it does not hold one channel of unsigned 8-bit labels";
		else
			why = gridMismatch(*image, *label);
		if (why.empty())
			return true;
		if (log)
			QV_LOG(Log::Error, "",
			       text("Frame ", i, " of the label map is not a label frame on the image's grid (", why,
			            "): nothing is segmented or written in it"));
		return false;
	}

	bool InteractiveSegmentationSession::refusedWithoutSession(const Bytes& frame, int i, bool log) const
	{
		std::array<bool, 256> held{};
		for (size_t k = 0, n = frame.elementCount(); k < n; ++k)
			held[frame.pointer()[k]] = true;
		const int L = m_algorithm.currentObjectLabel(i);
		for (int v = sessionMark - 1; v >= sessionLastObjectLabel; --v)
			if (held[size_t(v)] && v != L && v != L + 1)
			{
				if (log)
					objectLabelMissing(i, v);
				return false;
			}
		return true;
	}

	template <typename Take> std::optional<bool> InteractiveSegmentationSession::takeInChangedVoxels(int i, Take take)
	{
		Bytes* frame = frameBytes(i);
		if (!frame || !ensureRecord())
			return std::nullopt;
		const size_t n = frame->elementCount();
		const uint8_t* f = frame->pointer();
		uint8_t* record = recordPlane(i, n);
		uint8_t* seen = seenPlane(i, n);
		if (!record || !seen)
			return std::nullopt;
		bool changed = false;
		for (size_t k = 0; k < n; ++k)
			if (f[k] != seen[k])
			{
				take(f[k], record[k]);
				seen[k] = f[k];
				changed = true;
			}
		return changed;
	}

	void InteractiveSegmentationSession::takeInOutsideEdits(int i)
	{
		// What changed since the panel last saw the frame was written by another tool: an object
		// of that label, whatever the label (255 too: the panel knows its own marks), or no
		// object where it was erased.
		const std::optional<bool> changed = takeInChangedVoxels(i,
		                                                        [&](uint8_t value, uint8_t& record)
		                                                        {
			                                                        record = value;
			                                                        if (value != 0)
				                                                        m_objectsWritten[size_t(i)] = true;
		                                                        });
		if (changed.value_or(false))
			m_algorithm.labelSnapshot->get(i)->setDirtyMem();
	}

	bool InteractiveSegmentationSession::decideFocused(bool log)
	{
		const SharedImageSet* images = m_algorithm.imageSet;
		return decide(images ? images->focusedIndex() : -1, log);
	}

	bool InteractiveSegmentationSession::decide(int i, bool log)
	{
		if (!onImageGrid(i, log))
			return false;
		Bytes* frame = frameBytes(i);
		if (frame && !m_running)
			return refusedWithoutSession(*frame, i, log);
		if (!frame || !ensureRecord())
			return true;
		takeInOutsideEdits(i);
		const size_t n = frame->elementCount();
		uint8_t* record = recordPlane(i, n);
		if (!record)
			return true;
		std::array<bool, 256> held{};
		for (size_t k = 0; k < n; ++k)
			held[record[k]] = true;
		int highest = 0;
		for (int label = 1; label <= sessionMark; ++label)
			if (held[size_t(label)])
				highest = label;
		const int L = m_algorithm.currentObjectLabel(i);
		// Labels 1 and 2 alone, left from before the session, are seeds, as a fresh panel reads
		// them (a refusal lifted by erasing the label above them leaves such a frame).
		if (!m_objectsWritten[size_t(i)] && L == 1 && highest != 0 && highest <= 2)
		{
			std::replace_if(
			    record, record + n, [](uint8_t v) { return v == 1 || v == 2; }, uint8_t(0));
			m_algorithm.labelSnapshot->get(i)->setDirtyMem();
			highest = 0;
		}
		if (highest + 1 > sessionLastObjectLabel)
		{
			if (log)
				objectLabelMissing(i, highest);
			return false;
		}
		if (highest + 1 > L)
			relabelCurrentObject(i, highest + 1);
		return true;
	}

	void InteractiveSegmentationSession::relabelCurrentObject(int i, int label)
	{
		Bytes* frame = frameBytes(i);
		const int L = m_algorithm.currentObjectLabel(i);
		m_algorithm.setCurrentObjectLabel(label, i);
		if (!frame || label == L)
			return;
		const size_t n = frame->elementCount();
		uint8_t* f = frame->pointer();
		const uint8_t* record = recordPlane(i, n);
		const uint8_t object = uint8_t(L), background = uint8_t(L + 1);
		bool changed = false;
		for (size_t k = 0; k < n; ++k)
		{
			const uint8_t v = f[k];
			// Another tool's object of the old label is in the record and stays.
			if ((v == object || v == background) && !(record && record[k] == v))
			{
				f[k] = v == object ? uint8_t(label) : uint8_t(label + 1);
				changed = true;
			}
		}
		if (changed)
		{
			m_algorithm.labelSet->get(i)->setDirtyMem();
			m_algorithm.discardPreparation();
		}
		noteOwnWrite(i);
	}

	void InteractiveSegmentationSession::noteOwnWrite(int i)
	{
		const Bytes* frame = frameBytes(i);
		if (!frame || !ensureRecord())
			return;
		if (uint8_t* seen = seenPlane(i, frame->elementCount()))
			std::copy(frame->pointer(), frame->pointer() + frame->elementCount(), seen);
	}

	std::vector<std::pair<size_t, uint8_t>> InteractiveSegmentationSession::shownObjects(int i) const
	{
		std::vector<std::pair<size_t, uint8_t>> shown;
		const Bytes* frame = frameBytes(i);
		const uint8_t* record = frame ? recordPlane(i, frame->elementCount()) : nullptr;
		if (!record)
			return shown;
		const uint8_t* f = frame->pointer();
		for (size_t k = 0, n = frame->elementCount(); k < n; ++k)
			if (record[k] != 0 && f[k] == record[k])
				shown.emplace_back(k, record[k]);
		return shown;
	}

	void InteractiveSegmentationSession::keepShownObjects(int i, const std::vector<std::pair<size_t, uint8_t>>& shown)
	{
		Bytes* frame = frameBytes(i);
		if (!frame)
			return;
		uint8_t* f = frame->pointer();
		size_t kept = 0;
		for (const auto& [k, label] : shown)
			if (k < frame->elementCount() && f[k] != label)
			{
				f[k] = label;
				++kept;
			}
		if (kept == 0)
			return;
		m_algorithm.labelSet->get(i)->setDirtyMem();
		QV_LOG(
		    Log::Error, "",
		    text("Frame ", i, ": ", kept, " voxels of other objects kept where the segmentation would have written"));
	}

	bool InteractiveSegmentationSession::write(int i, const std::function<void()>& change)
	{
		if (!decide(i))
			return false;
		const std::vector<std::pair<size_t, uint8_t>> shown = shownObjects(i);
		change();
		keepShownObjects(i, shown);
		noteOwnWrite(i);
		return true;
	}

	bool InteractiveSegmentationSession::accept()
	{
		const SharedImageSet* images = m_algorithm.imageSet;
		const int i = images ? images->focusedIndex() : -1;
		const bool written = write(i,
		                           [&]
		                           {
			                           const Bytes* frame = frameBytes(i);
			                           uint8_t* record = frame ? recordPlane(i, frame->elementCount()) : nullptr;
			                           if (!record)
			                           {
				                           m_algorithm.convertToLabels(true);
				                           return;
			                           }
			                           // The accept copies the frame into the record; the record
			                           // keeps only the objects.
			                           const std::vector<uint8_t> objects(record, record + frame->elementCount());
			                           m_algorithm.convertToLabels(true);
			                           m_objectsWritten[size_t(i)] = true;
			                           if (uint8_t* kept = recordPlane(i, objects.size()))
			                           {
				                           std::copy(objects.begin(), objects.end(), kept);
				                           m_algorithm.labelSnapshot->get(i)->setDirtyMem();
			                           }
		                           });
		if (!written)
			QV_LOG(Log::Error, "", text("The segmentation is not accepted: frame ", i, " is refused"));
		return written;
	}

	bool InteractiveSegmentationSession::completeObject()
	{
		const SharedImageSet* images = m_algorithm.imageSet;
		const int i = images ? images->focusedIndex() : -1;
		const int L = m_algorithm.currentObjectLabel(i);
		const bool written = write(i,
		                           [&]
		                           {
			                           Bytes* frame = frameBytes(i);
			                           uint8_t* record = frame ? recordPlane(i, frame->elementCount()) : nullptr;
			                           if (!record)
				                           return;
			                           uint8_t* f = frame->pointer();
			                           const uint8_t object = uint8_t(L), background = uint8_t(L + 1);
			                           for (size_t k = 0, n = frame->elementCount(); k < n; ++k)
			                           {
				                           if (record[k] != 0)
					                           continue;
				                           if (f[k] == object)
					                           record[k] = object;
				                           else if (f[k] == background)
					                           f[k] = 0;
			                           }
			                           m_objectsWritten[size_t(i)] = true;
			                           m_algorithm.labelSnapshot->get(i)->setDirtyMem();
			                           m_algorithm.labelSet->get(i)->setDirtyMem();
		                           });
		if (!written)
			return false;
		if (decide(i, false))
			return true;
		QV_LOG(Log::Warning, "", text("Object label ", L, " is the last one: no further object can be segmented"));
		return false;
	}

	void InteractiveSegmentationSession::restoreObjectsUnderSeeds(int i)
	{
		Bytes* frame = frameBytes(i);
		const uint8_t* record = frame ? recordPlane(i, frame->elementCount()) : nullptr;
		if (!record)
			return;
		const uint8_t object = uint8_t(m_algorithm.currentObjectLabel(i)), background = uint8_t(object + 1);
		uint8_t* f = frame->pointer();
		bool changed = false;
		for (size_t k = 0, n = frame->elementCount(); k < n; ++k)
		{
			const uint8_t v = f[k];
			if (record[k] != 0 && v != record[k] && (v == object || v == background || v == sessionMark))
			{
				f[k] = record[k];
				changed = true;
			}
		}
		if (changed)
			m_algorithm.labelSet->get(i)->setDirtyMem();
	}

	bool InteractiveSegmentationSession::strokeAllowed(int i, int label)
	{
		// No stroke goes into a frame the host replaced by one off the image's grid.
		if (!onImageGrid(i))
			return false;
		const bool allowed = decide(i, label != 0) || label == 0;
		if (!allowed)
			return false;
		m_stroke = {};
		const Bytes* frame = frameBytes(i);
		const uint8_t* record = frame ? recordPlane(i, frame->elementCount()) : nullptr;
		if (record)
			m_stroke = StrokeRecord{i, m_algorithm.currentObjectLabel(i),
			                        std::vector<uint8_t>(record, record + frame->elementCount())};
		return true;
	}

	void InteractiveSegmentationSession::strokeFinished(int i)
	{
		if (!onImageGrid(i, false))
			return;
		takeInStroke(i);
		decide(i, false);
	}

	void InteractiveSegmentationSession::takeInStroke(int i)
	{
		// The brush writes seeds of the object label and its background, and erases: seeds over
		// an object leave it in the record, so that the accept gives it its voxels back. Any
		// other label came from another tool while the stroke was drawn: an object of its own.
		const int L = m_algorithm.currentObjectLabel(i);
		const std::optional<bool> taken = takeInChangedVoxels(i,
		                                                      [&](uint8_t value, uint8_t& record)
		                                                      {
			                                                      if (value == 0)
				                                                      record = 0;
			                                                      else if (value != L && value != L + 1)
			                                                      {
				                                                      record = value;
				                                                      m_objectsWritten[size_t(i)] = true;
			                                                      }
		                                                      });
		if (taken)
			m_algorithm.labelSnapshot->get(i)->setDirtyMem();
	}

	void InteractiveSegmentationSession::undo(const std::function<void()>& undo, bool strokeActive)
	{
		m_beforeUndo.reset();
		const int i = m_stroke.frame;
		// A frame off the image's grid takes no undo (the brush refuses it) and no decision.
		const Bytes* frame = frameBytes(i);
		if (!frame || !onImageGrid(i, false))
		{
			if (undo)
				undo();
			return;
		}
		if (strokeActive)
			takeInStroke(i);
		// Other tools' edits since the stroke are taken in first, without a decision: the brush
		// takes back what its stroke wrote, whatever label a decision would give the seeds now.
		takeInOutsideEdits(i);
		m_beforeUndo = std::vector<uint8_t>(frame->pointer(), frame->pointer() + frame->elementCount());
		if (!undo)
			return;
		undo();
		undoFinished();
	}

	void InteractiveSegmentationSession::undoFinished()
	{
		if (!m_beforeUndo)
			return;
		const std::vector<uint8_t> before = std::move(*m_beforeUndo);
		m_beforeUndo.reset();
		const int i = m_stroke.frame;
		Bytes* frame = frameBytes(i);
		if (!frame || !ensureRecord())
			return;
		const size_t n = frame->elementCount();
		uint8_t* f = frame->pointer();
		uint8_t* record = recordPlane(i, n);
		if (!record || m_stroke.objects.size() != n || before.size() != n)
			return;
		const int L = m_algorithm.currentObjectLabel(i);
		const uint8_t object = uint8_t(m_stroke.label), background = uint8_t(m_stroke.label + 1);
		bool changed = false;
		// The voxels the undo took back get the objects of the stroke's time, and seeds of the
		// stroke's object label take the current one.
		for (size_t k = 0; k < n; ++k)
		{
			if (f[k] == before[k])
				continue;
			record[k] = m_stroke.objects[k];
			const uint8_t v = f[k];
			if (m_stroke.label != L && (v == object || v == background) && record[k] != v)
			{
				f[k] = v == object ? uint8_t(L) : uint8_t(L + 1);
				changed = true;
			}
		}
		m_algorithm.labelSnapshot->get(i)->setDirtyMem();
		if (changed)
			m_algorithm.labelSet->get(i)->setDirtyMem();
		noteOwnWrite(i);
		decide(i, false);
	}

	bool InteractiveSegmentationSession::clear(int i)
	{
		// The grid check comes first: it also says why a frame of another pixel type is refused.
		if (!onImageGrid(i))
			return false;
		Bytes* frame = frameBytes(i);
		if (!frame)
			return false;
		std::fill(frame->pointer(), frame->pointer() + frame->elementCount(), uint8_t(0));
		m_algorithm.labelSet->get(i)->setDirtyMem();
		takeInStroke(i);
		return true;
	}

	void InteractiveSegmentationSession::close()
	{
		const SharedImageSet* labels = m_algorithm.labelSet;
		if (!m_running || !labels)
			return;
		for (int i = 0; i < labels->size(); ++i)
			if (onImageGrid(i, false) && frameBytes(i))
			{
				takeInOutsideEdits(i);
				restoreObjectsUnderSeeds(i);
				noteOwnWrite(i);
			}
		m_running = false;
	}
} // namespace Quorvane
