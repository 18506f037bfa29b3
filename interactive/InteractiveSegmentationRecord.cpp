// The record of an interactive segmentation session: which voxels belong to objects the panel
// must keep (`labelSnapshot`, one frame each: the object label, 0 for none; the current object's
// seeds, background and result are never in it), and the label map as the algorithm last saw
// it, so that a change found since is known to come from another tool. Every run, accept, stroke
// and seed layout decides from the frame as it stands now through `decideFrame`.

#include "interactive/InteractiveSegmentationAlgorithm.h"

#include "graph/MessageText.h"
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
		constexpr uint8_t tentativeMark = 255;
		/// The highest object label: its background is 253, and 254 and 255 are reserved.
		constexpr int lastObjectLabel = 252;

		TypedImage<uint8_t>* bytes(const SharedImageSet* set, int i)
		{
			return set && i >= 0 && i < set->size() ? dynamic_cast<TypedImage<uint8_t>*>(set->mem(i)) : nullptr;
		}

		/// Plane i of a record set when it has `voxels` values.
		uint8_t* plane(const SharedImageSet* set, int i, size_t voxels)
		{
			TypedImage<uint8_t>* p = bytes(set, i);
			return p && p->elementCount() == voxels ? p->pointer() : nullptr;
		}

		bool isObject(uint8_t v) { return v != 0 && v != tentativeMark; }
	}

	void InteractiveSegmentationAlgorithm::objectLabelMissingMessage(int frame, int highest)
	{
		QV_LOG(Log::Error, "", text("Frame ", frame, " of the label map holds label ", highest,
									": no object label above its objects is left, so no object is segmented in it"));
	}

	bool InteractiveSegmentationAlgorithm::ensureRecord()
	{
		if (!labelSet)
			return false;
		const int n = labelSet->size();
		// Another frame count leaves no frame of the record matched to a frame of the map.
		const bool whole = !labelSnapshot || labelSnapshot->size() != n || !m_seen || m_seen->size() != n;
		if (whole)
		{
			labelSnapshot = labelSet->clone();
			m_seen = labelSet->clone();
			if (!labelSnapshot || !m_seen)
			{
				labelSnapshot.reset();
				m_seen.reset();
				return false;
			}
			m_objectsWritten.assign(size_t(n), false);
		}
		// A frame the host replaced by one of another size is read again on its own: the record
		// of every other frame stays.
		for (int i = 0; i < n; ++i)
		{
			const TypedImage<uint8_t>* frame = bytes(labelSet, i);
			if (!frame)
				continue;
			const size_t voxels = frame->elementCount();
			if (!whole && plane(labelSnapshot.get(), i, voxels) && plane(m_seen.get(), i, voxels))
				continue;
			if (!whole && !(labelSnapshot->replace(i, labelSet->get(i)->clone()) && m_seen->replace(i, labelSet->get(i)->clone())))
				return false;
			uint8_t* record = plane(labelSnapshot.get(), i, voxels);
			if (!record || !plane(m_seen.get(), i, voxels))
				return false;
			m_objectsWritten[size_t(i)] = false;
			readObjects(i, record);
		}
		return true;
	}

	int InteractiveSegmentationAlgorithm::readObjects(int i, uint8_t* record) const
	{
		const TypedImage<uint8_t>* frame = bytes(labelSet, i);
		const size_t n = frame->elementCount();
		std::fill(record, record + n, uint8_t(0));
		labelSnapshot->get(i)->setDirtyMem();
		// Without a session the caller's edits of the map are its seeds.
		if (!m_session)
			return 0;
		std::array<bool, 256> held{};
		const uint8_t* v = frame->pointer();
		for (size_t k = 0; k < n; ++k)
			held[v[k]] = true;
		const int L = currentObjectLabel(i);
		int highest = 0;
		for (int label = 1; label < tentativeMark; ++label)
			if (held[size_t(label)] && label != L && label != L + 1)
				highest = label;
		// A frame holding only the object label and its background holds seeds.
		if (highest == 0)
			return 0;
		for (size_t k = 0; k < n; ++k)
			record[k] = isObject(v[k]) ? v[k] : uint8_t(0);
		return std::max(highest, L + 1);
	}

	void InteractiveSegmentationAlgorithm::adoptObjectsInLabelMap()
	{
		if (!labelSet)
			return;
		labelSnapshot.reset();
		m_seen.reset();
		m_objectsWritten.clear();
		m_session = true;
		if (!ensureRecord())
			return;
		for (int i = 0; i < labelSet->size(); ++i)
		{
			const TypedImage<uint8_t>* frame = bytes(labelSet, i);
			uint8_t* record = frame ? plane(labelSnapshot.get(), i, frame->elementCount()) : nullptr;
			if (!record)
				continue;
			const int highest = readObjects(i, record);
			if (highest == 0)
				continue;
			// The background of an object is its label + 1, and 254 and 255 are reserved. A frame
			// with no label left above its objects takes no seeds and is not segmented while it
			// holds them: any label an object holds would merge the new object into it.
			if (highest + 1 > lastObjectLabel)
				objectLabelMissingMessage(i, highest);
			else
				setCurrentObjectLabel(highest + 1, i);
		}
	}

	bool InteractiveSegmentationAlgorithm::labelFrameOnImageGrid(int i, bool log) const
	{
		const SharedImage* image = imageSet && i >= 0 && i < imageSet->size() ? imageSet->get(i) : nullptr;
		const SharedImage* label = labelSet && i >= 0 && i < labelSet->size() ? labelSet->get(i) : nullptr;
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
			QV_LOG(Log::Error, "", text("Frame ", i, " of the label map is not a label frame on the image's grid (", why,
									"): nothing is segmented or written in it"));
		return false;
	}

	void InteractiveSegmentationAlgorithm::undoStarting(const UndoRecord& record)
	{
		// A frame off the image's grid takes no undo (the brush refuses it) and no decision.
		if (!labelFrameOnImageGrid(record.frame, false))
			return;
		// Other tools' edits since the stroke are taken in first, as before an undo by the panel's
		// button: the frame kept below differs from the one after the undo by the undo alone.
		decideFrame(record.frame, false);
		m_pendingUndo = record;
		m_beforePendingUndo = frameValues(record.frame);
	}

	bool InteractiveSegmentationAlgorithm::refusedWithoutSession(const TypedImage<uint8_t>& frame, int i, bool log) const
	{
		std::array<bool, 256> held{};
		for (size_t k = 0, n = frame.elementCount(); k < n; ++k)
			held[frame.pointer()[k]] = true;
		const int L = currentObjectLabel(i);
		for (int v = tentativeMark - 1; v >= lastObjectLabel; --v)
			if (held[size_t(v)] && v != L && v != L + 1)
			{
				if (log)
					objectLabelMissingMessage(i, v);
				return false;
			}
		return true;
	}

	bool InteractiveSegmentationAlgorithm::decideFrame(int i, bool log)
	{
		// An undo the brush made on its own is the panel's edit, not another tool's.
		if (m_pendingUndo)
		{
			const UndoRecord step = std::move(*m_pendingUndo);
			m_pendingUndo.reset();
			takeInUndo(step, m_beforePendingUndo);
		}
		TypedImage<uint8_t>* frame = bytes(labelSet, i);
		if (frame && !m_session)
			return refusedWithoutSession(*frame, i, log);
		if (!frame || !ensureRecord())
			return true;
		const size_t n = frame->elementCount();
		uint8_t* f = frame->pointer();
		uint8_t* record = plane(labelSnapshot.get(), i, n);
		uint8_t* seen = plane(m_seen.get(), i, n);
		if (!record || !seen)
			return true;
		// What changed since the algorithm last saw the frame was written by another tool: an
		// object of that label, whatever the label, or no object where it was erased.
		bool recordChanged = false;
		for (size_t k = 0; k < n; ++k)
			if (f[k] != seen[k])
			{
				const uint8_t v = f[k];
				record[k] = isObject(v) ? v : uint8_t(0);
				seen[k] = v;
				recordChanged = true;
				if (isObject(v))
					m_objectsWritten[size_t(i)] = true;
			}

		std::array<bool, 256> held{};
		for (size_t k = 0; k < n; ++k)
			held[record[k]] = true;
		int highest = 0;
		for (int label = 1; label < tentativeMark; ++label)
			if (held[size_t(label)])
				highest = label;
		const int L = currentObjectLabel(i);
		// Labels 1 and 2 alone, left from before the session, are seeds, as a fresh panel reads
		// them (a refusal lifted by erasing the label above them leaves such a frame).
		if (!m_objectsWritten[size_t(i)] && L == 1 && highest != 0 && highest <= 2)
		{
			std::replace_if(record, record + n, [](uint8_t v) { return v == 1 || v == 2; }, uint8_t(0));
			recordChanged = true;
			highest = 0;
		}
		if (recordChanged)
			labelSnapshot->get(i)->setDirtyMem();
		if (highest + 1 > lastObjectLabel)
		{
			if (log)
				objectLabelMissingMessage(i, highest);
			return false;
		}
		if (highest + 1 > L)
			relabelCurrentObject(i, highest + 1);
		return true;
	}

	void InteractiveSegmentationAlgorithm::relabelCurrentObject(int i, int label)
	{
		TypedImage<uint8_t>* frame = bytes(labelSet, i);
		const int L = currentObjectLabel(i);
		setCurrentObjectLabel(label, i);
		if (!frame || label == L)
			return;
		const size_t n = frame->elementCount();
		uint8_t* f = frame->pointer();
		const uint8_t* record = plane(labelSnapshot.get(), i, n);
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
			labelSet->get(i)->setDirtyMem();
			discardPreparation();
		}
		noteOwnWrite(i);
	}

	void InteractiveSegmentationAlgorithm::takeInOwnEdits(int i)
	{
		TypedImage<uint8_t>* frame = bytes(labelSet, i);
		if (!frame || !ensureRecord())
			return;
		const size_t n = frame->elementCount();
		const uint8_t* f = frame->pointer();
		uint8_t* record = plane(labelSnapshot.get(), i, n);
		uint8_t* seen = plane(m_seen.get(), i, n);
		if (!record || !seen)
			return;
		for (size_t k = 0; k < n; ++k)
			if (f[k] != seen[k])
			{
				// The brush writes seeds and erases: seeds over an object leave it in the record,
				// so that the accept gives it its voxels back.
				if (f[k] == 0)
					record[k] = 0;
				seen[k] = f[k];
			}
		labelSnapshot->get(i)->setDirtyMem();
	}

	void InteractiveSegmentationAlgorithm::noteOwnWrite(int i)
	{
		const TypedImage<uint8_t>* frame = bytes(labelSet, i);
		if (!frame || !ensureRecord())
			return;
		uint8_t* seen = plane(m_seen.get(), i, frame->elementCount());
		if (seen)
			std::copy(frame->pointer(), frame->pointer() + frame->elementCount(), seen);
	}

	InteractiveSegmentationAlgorithm::UndoRecord InteractiveSegmentationAlgorithm::recordForUndo(int i) const
	{
		UndoRecord step;
		const TypedImage<uint8_t>* frame = bytes(labelSet, i);
		const uint8_t* record = frame ? plane(labelSnapshot.get(), i, frame->elementCount()) : nullptr;
		if (!record)
			return step;
		step.frame = i;
		step.label = currentObjectLabel(i);
		step.objects.assign(record, record + frame->elementCount());
		return step;
	}

	std::vector<uint8_t> InteractiveSegmentationAlgorithm::frameValues(int i) const
	{
		const TypedImage<uint8_t>* frame = bytes(labelSet, i);
		return frame ? std::vector<uint8_t>(frame->pointer(), frame->pointer() + frame->elementCount())
					 : std::vector<uint8_t>();
	}

	void InteractiveSegmentationAlgorithm::takeInUndo(const UndoRecord& step, const std::vector<uint8_t>& before)
	{
		TypedImage<uint8_t>* frame = bytes(labelSet, step.frame);
		if (!frame || !labelFrameOnImageGrid(step.frame, false) || !ensureRecord())
			return;
		const size_t n = frame->elementCount();
		uint8_t* f = frame->pointer();
		uint8_t* record = plane(labelSnapshot.get(), step.frame, n);
		if (!record || step.objects.size() != n || before.size() != n)
			return;
		const int L = currentObjectLabel(step.frame);
		const uint8_t object = uint8_t(step.label), background = uint8_t(step.label + 1);
		bool changed = false;
		for (size_t k = 0; k < n; ++k)
		{
			if (f[k] == before[k])
				continue;
			record[k] = step.objects[k];
			// Seeds of the label of the stroke's time, when a decision moved the label since.
			const uint8_t v = f[k];
			if (step.label != L && (v == object || v == background) && record[k] != v)
			{
				f[k] = v == object ? uint8_t(L) : uint8_t(L + 1);
				changed = true;
			}
		}
		labelSnapshot->get(step.frame)->setDirtyMem();
		if (changed)
			labelSet->get(step.frame)->setDirtyMem();
		noteOwnWrite(step.frame);
		decideFrame(step.frame, false);
	}

	bool InteractiveSegmentationAlgorithm::seedsAllowed()
	{
		const int i = imageSet ? imageSet->focusedIndex() : -1;
		return labelFrameOnImageGrid(i) && decideFrame(i);
	}

	bool InteractiveSegmentationAlgorithm::objectLabelLeft()
	{
		if (!labelFrameOnImageGrid(imageSet ? imageSet->focusedIndex() : -1))
		{
			setStatus(InvalidInput);
			return false;
		}
		if (seedsAllowed())
			return true;
		setStatus(Error);
		return false;
	}

	bool InteractiveSegmentationAlgorithm::acceptSegmentation()
	{
		const int i = imageSet ? imageSet->focusedIndex() : -1;
		if (!labelFrameOnImageGrid(i) || !decideFrame(i))
		{
			QV_LOG(Log::Error, "", text("The segmentation is not accepted: frame ", i, " is refused"));
			return false;
		}
		const TypedImage<uint8_t>* frame = bytes(labelSet, i);
		uint8_t* record = frame ? plane(labelSnapshot.get(), i, frame->elementCount()) : nullptr;
		if (!record)
		{
			convertToLabels(true);
			return true;
		}
		// The accept copies the frame into the record; the record keeps only the objects.
		const std::vector<uint8_t> objects(record, record + frame->elementCount());
		convertToLabels(true);
		m_objectsWritten[size_t(i)] = true;
		if (uint8_t* kept = plane(labelSnapshot.get(), i, objects.size()))
		{
			std::copy(objects.begin(), objects.end(), kept);
			labelSnapshot->get(i)->setDirtyMem();
		}
		noteOwnWrite(i);
		return true;
	}

	bool InteractiveSegmentationAlgorithm::completeObject()
	{
		const int i = imageSet ? imageSet->focusedIndex() : -1;
		TypedImage<uint8_t>* frame = bytes(labelSet, i);
		if (!frame || !labelFrameOnImageGrid(i) || !ensureRecord())
			return false;
		const size_t n = frame->elementCount();
		uint8_t* f = frame->pointer();
		uint8_t* record = plane(labelSnapshot.get(), i, n);
		if (!record)
			return false;
		const uint8_t L = uint8_t(currentObjectLabel(i)), B = uint8_t(L + 1);
		for (size_t k = 0; k < n; ++k)
		{
			if (record[k] != 0)
				continue;
			if (f[k] == L)
				record[k] = L;
			else if (f[k] == B)
				f[k] = 0;
		}
		m_objectsWritten[size_t(i)] = true;
		labelSnapshot->get(i)->setDirtyMem();
		labelSet->get(i)->setDirtyMem();
		noteOwnWrite(i);
		if (decideFrame(i, false))
			return true;
		QV_LOG(Log::Warning, "", text("Object label ", int(L), " is the last one: no further object can be segmented"));
		return false;
	}
}
