#include "interactive/InteractivePanelGate.h"

#include "graph/MessageText.h"
#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/InternalFormat.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>

namespace Quorvane
{
	namespace
	{
		/// The label of a tentative result, before it is accepted.
		constexpr uint8_t gateMark = 255;
		/// The highest object label: its background is 253, and 254 and 255 are reserved.
		constexpr int gateLastObjectLabel = 252;

		/// An object a panel opened on the map reads: 255 there marks an earlier run's result.
		bool objectAtStart(uint8_t v)
		{
			return v != 0 && v != gateMark;
		}

		/// The values of `box` (within the frame, x fastest) of a frame of unsigned 8-bit labels
		/// that only its GPU side holds as it stands now, read from there alone: a paint's box
		/// costs what it holds whatever the frame's size, and the CPU image is brought up to date
		/// only when next asked for. False when the GPU side is not the frame's current one.
		bool readGpuBox(const SharedImage& frame, const Eigen::AlignedBox3i& box, std::vector<uint8_t>& values)
		{
			const auto guard = frame.lock();
			const auto* texture = dynamic_cast<const GlImage*>(frame.gpuSide());
			if (frame.hasMem() || !frame.hasGl() || !texture || !texture->isValid() || !GL::Context::ensureCurrent())
				return false;
			const Eigen::Vector3i extent = box.sizes() + Eigen::Vector3i::Ones();
			values.resize(size_t(extent.x()) * size_t(extent.y()) * size_t(extent.z()));
			const GLenum format = GL::InternalFormat::isIntegerFormat(texture->internalFormat()) ? GL_RED_INTEGER : GL_RED;
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			while (glGetError() != GL_NO_ERROR)
			{
			}
			glGetTextureSubImage(texture->texID(), 0, box.min().x(), box.min().y(), box.min().z(), extent.x(), extent.y(),
			                     extent.z(), format, GL_UNSIGNED_BYTE, GLsizei(values.size()), values.data());
			return glGetError() == GL_NO_ERROR;
		}

		std::string noObjectLabelLeft(int frame, int highest)
		{
			if (highest == gateMark)
				return text("Frame ", frame,
				            " of the label map holds label 255, which marks the tentative result, where the ",
				            "panel did not write it: it is another tool's object, no object label above it is left, ",
				            "so no object is segmented in the frame");
			return text("Frame ", frame, " of the label map holds label ", highest,
			            ": no object label above its objects is left, so no object is segmented in it");
		}
	} // namespace

	InteractivePanelGate::InteractivePanelGate(InteractiveSegmentationAlgorithm& algorithm)
	    : m_algorithm(algorithm)
	{
	}

	InteractivePanelGate::~InteractivePanelGate()
	{
		if (m_replacements)
			m_replacements->disconnect();
	}

	InteractivePanelGate::Bytes* InteractivePanelGate::frameBytes(int i) const
	{
		const SharedImageSet* set = m_algorithm.labels();
		return set && i >= 0 && i < set->size() ? dynamic_cast<Bytes*>(set->mem(i)) : nullptr;
	}

	int InteractivePanelGate::indexOf(const std::shared_ptr<SharedImage>& frame) const
	{
		const SharedImageSet* set = m_algorithm.labels();
		for (int i = 0; frame && set && i < set->size(); ++i)
			if (set->getShared(i) == frame)
				return i;
		return -1;
	}

	const InteractivePanelGate::FrameRecord* InteractivePanelGate::find(int i) const
	{
		const SharedImageSet* set = m_algorithm.labels();
		const std::shared_ptr<SharedImage> frame = set && i >= 0 && i < set->size() ? set->getShared(i) : nullptr;
		if (!frame)
			return nullptr;
		for (const FrameRecord& record : m_records)
			if (record.frame.lock() == frame)
				return &record;
		return nullptr;
	}

	InteractivePanelGate::FrameRecord* InteractivePanelGate::entry(int i)
	{
		if (const FrameRecord* known = find(i))
		{
			auto* record = const_cast<FrameRecord*>(known);
			record->index = i;
			return record;
		}
		const SharedImageSet* set = m_algorithm.labels();
		if (!set || i < 0 || i >= set->size())
			return nullptr;
		followFrames();
		FrameRecord& record = m_records.emplace_back();
		record.frame = set->getShared(i);
		record.index = i;
		return &record;
	}

	void InteractivePanelGate::followFrames()
	{
		std::erase_if(m_records,
		              [this](FrameRecord& record)
		              {
			              const std::shared_ptr<SharedImage> frame = record.frame.lock();
			              if (!frame)
				              return true;
			              record.index = indexOf(frame);
			              return false;
		              });
	}

	InteractivePanelGate::FrameRecord* InteractivePanelGate::planes(int i)
	{
		const Bytes* frame = frameBytes(i);
		FrameRecord* record = frame ? entry(i) : nullptr;
		if (!record)
			return nullptr;
		const size_t n = frame->elementCount();
		if (record->objects.size() == n && record->seen.size() == n)
			return record;
		return readFrame(i, *record) ? record : nullptr;
	}

	bool InteractivePanelGate::readFrame(int i, FrameRecord& record)
	{
		const Bytes* frame = frameBytes(i);
		if (!frame)
			return false;
		try
		{
			record.objects.assign(frame->elementCount(), 0);
			record.seen.assign(frame->pointer(), frame->pointer() + frame->elementCount());
		}
		catch (const std::bad_alloc&)
		{
			record.objects.clear();
			record.seen.clear();
			QV_LOG(Log::Error, "", text("Not enough memory for the record of frame ", i, " of the label map"));
			return false;
		}
		record.objectsWritten = false;
		readObjects(i, record.objectLabel, &record.objects);
		return true;
	}

	int InteractivePanelGate::readObjects(int i, int L, std::vector<uint8_t>* objects) const
	{
		const Bytes* frame = frameBytes(i);
		// Without a session the caller's edits of the map are its seeds.
		if (!frame || !m_running)
			return 0;
		const size_t n = frame->elementCount();
		std::array<bool, 256> held{};
		const uint8_t* v = frame->pointer();
		for (size_t k = 0; k < n; ++k)
			held[v[k]] = true;
		int highest = 0;
		for (int label = 1; label < gateMark; ++label)
			if (held[size_t(label)] && label != L && label != L + 1)
				highest = label;
		// A frame holding only the object label and its background holds seeds.
		if (highest == 0)
			return 0;
		if (objects)
			for (size_t k = 0; k < n; ++k)
				(*objects)[k] = objectAtStart(v[k]) ? v[k] : uint8_t(0);
		return std::max(highest, L + 1);
	}

	void InteractivePanelGate::start()
	{
		forget();
		m_running = true;
		const SharedImageSet* labels = m_algorithm.labels();
		for (int i = 0; labels && i < labels->size(); ++i)
		{
			FrameRecord* record = planes(i);
			if (!record)
				continue;
			const int highest = readObjects(i, record->objectLabel, nullptr);
			if (highest == 0)
				continue;
			// The background of an object is its label + 1, and 254 and 255 are reserved. A frame
			// with no label left above its objects takes no seeds and is not segmented while it
			// holds them: any label an object holds would merge the new object into it.
			if (highest + 1 > gateLastObjectLabel)
				QV_LOG(Log::Error, "", noObjectLabelLeft(i, highest));
			else
				record->objectLabel = highest + 1;
		}
	}

	void InteractivePanelGate::forget()
	{
		// The object labels stay with the places of the frames: the new set replaces the old one
		// frame for frame.
		std::vector<std::pair<int, int>> labelAt;
		for (const FrameRecord& record : m_records)
			if (const int now = indexOf(record.frame.lock()); now >= 0 || record.index >= 0)
				labelAt.emplace_back(now >= 0 ? now : record.index, record.objectLabel);
		m_records.clear();
		m_stroke = {};
		m_resultFrame.reset();
		if (m_replacements)
			m_replacements->disconnect();
		m_replacements.reset();
		SharedImageSet* labels = m_algorithm.labels();
		if (!labels)
			return;
		m_replacements = labels->frameReplaced.connect(
			[this](int i, const std::shared_ptr<SharedImage>& replaced) { frameReplaced(i, replaced); });
		for (const auto& [i, label] : labelAt)
			if (FrameRecord* record = entry(i))
				record->objectLabel = label;
	}

	std::optional<int> InteractivePanelGate::objectLabel(int i) const
	{
		const SharedImageSet* set = m_algorithm.labels();
		if (!set || i < 0 || i >= set->size())
			return std::nullopt;
		const FrameRecord* record = find(i);
		return record ? record->objectLabel : 1;
	}

	void InteractivePanelGate::setObjectLabel(int i, int label)
	{
		if (FrameRecord* record = entry(i))
			record->objectLabel = label;
	}

	const uint8_t* InteractivePanelGate::objects(int i, size_t voxels) const
	{
		const FrameRecord* record = m_running ? find(i) : nullptr;
		return record && record->objects.size() == voxels ? record->objects.data() : nullptr;
	}

	void InteractivePanelGate::frameReplaced(int i, const std::shared_ptr<SharedImage>& replaced)
	{
		// Without a session the caller's edits of the map are its seeds, whatever frame holds them.
		if (!m_running)
			return;
		const SharedImageSet* labels = m_algorithm.labels();
		const std::shared_ptr<SharedImage> frame = labels ? labels->getShared(i) : nullptr;
		// The record of the frame that stood there passes to the new one.
		for (FrameRecord& record : m_records)
			if (replaced && record.frame.lock() == replaced)
			{
				if (m_stroke.frame.lock() == replaced)
					m_stroke.frame = frame;
				if (m_resultFrame && m_resultFrame->lock() == replaced)
					m_resultFrame = frame;
				record.frame = frame;
				record.index = i;
				break;
			}
		takeInOutsideEdits(i);
	}

	std::string InteractivePanelGate::offGridReason(int i) const
	{
		const SharedImageSet* images = m_algorithm.image();
		const SharedImageSet* labels = m_algorithm.labels();
		const SharedImage* image = images && i >= 0 && i < images->size() ? images->get(i) : nullptr;
		const SharedImage* label = labels && i >= 0 && i < labels->size() ? labels->get(i) : nullptr;
		if (!image || !label)
			return {};
		const ImageDescriptor d = label->descriptor();
		std::string why;
		if (d.pixelType != PixelType::UByte || d.channels != 1)
			why = "it does not hold one channel of unsigned 8-bit labels";
		else
			why = gridMismatch(*image, *label);
		if (why.empty())
			return {};
		return text("Frame ", i, " of the label map is not a label frame on the image's grid (", why,
		            "): nothing is segmented or written in it");
	}

	bool InteractivePanelGate::onImageGrid(int i, bool log) const
	{
		const std::string why = offGridReason(i);
		if (!why.empty() && log)
			QV_LOG(Log::Error, "", why);
		return why.empty();
	}

	std::string InteractivePanelGate::refusalWithoutSession(const Bytes& frame, int i) const
	{
		std::array<bool, 256> held{};
		for (size_t k = 0, n = frame.elementCount(); k < n; ++k)
			held[frame.pointer()[k]] = true;
		const int L = objectLabel(i).value_or(1);
		for (int v = gateMark - 1; v >= gateLastObjectLabel; --v)
			if (held[size_t(v)] && v != L && v != L + 1)
				return noObjectLabelLeft(i, v);
		return {};
	}

	InteractivePanelGate::Decision InteractivePanelGate::decision(int i) const
	{
		Decision d;
		d.objectLabel = objectLabel(i).value_or(1);
		d.reason = offGridReason(i);
		if (!d.reason.empty())
		{
			d.writable = false;
			return d;
		}
		const Bytes* frame = frameBytes(i);
		if (!frame)
			return d;
		if (!m_running)
		{
			d.reason = refusalWithoutSession(*frame, i);
			d.writable = d.reason.empty();
			return d;
		}
		// The record as taking in the other tools' edits would leave it (a frame not read yet as
		// a fresh panel reads it).
		const size_t n = frame->elementCount();
		const uint8_t* f = frame->pointer();
		const FrameRecord* record = find(i);
		const bool read = record && record->objects.size() == n && record->seen.size() == n;
		std::vector<uint8_t> fresh;
		if (!read)
		{
			fresh.assign(n, 0);
			readObjects(i, d.objectLabel, &fresh);
		}
		bool objectsWritten = read && record->objectsWritten;
		std::array<bool, 256> held{};
		for (size_t k = 0; k < n; ++k)
		{
			uint8_t v = read ? record->objects[k] : fresh[k];
			if (read && f[k] != record->seen[k])
			{
				v = f[k];
				objectsWritten = objectsWritten || v != 0;
			}
			held[v] = true;
		}
		int highest = 0;
		for (int label = 1; label <= gateMark; ++label)
			if (held[size_t(label)])
				highest = label;
		// Labels 1 and 2 alone, left from before the session, are seeds, as a fresh panel reads
		// them (a refusal lifted by erasing the label above them leaves such a frame).
		if (!objectsWritten && d.objectLabel == 1 && highest != 0 && highest <= 2)
		{
			d.objectsAreSeeds = true;
			highest = 0;
		}
		if (highest + 1 > gateLastObjectLabel)
		{
			d.writable = false;
			d.reason = noObjectLabelLeft(i, highest);
			return d;
		}
		d.objectLabel = std::max(d.objectLabel, highest + 1);
		return d;
	}

	template <typename Take>
	std::optional<bool> InteractivePanelGate::takeInChangedVoxels(int i, Take take,
	                                                              const std::optional<Eigen::AlignedBox3i>& box)
	{
		const SharedImageSet* set = m_algorithm.labels();
		const SharedImage* image = set && i >= 0 && i < set->size() ? set->get(i) : nullptr;
		if (!image)
			return std::nullopt;
		const ImageDescriptor d = image->descriptor();
		const Eigen::Vector3i size = d.dimensions();
		const Eigen::AlignedBox3i all(Eigen::Vector3i::Zero(), size - Eigen::Vector3i::Ones());
		const Eigen::AlignedBox3i within = box ? box->intersection(all) : all;
		if (box && within.isEmpty())
			return false;
		// A box of a frame the record already holds is read alone from the GPU when only that
		// holds the frame now; anything else reads the CPU image.
		const FrameRecord* known = find(i);
		std::vector<uint8_t> gpuValues;
		const bool fromGpu = box && known && d.pixelType == PixelType::UByte &&
		                     d.channels == 1 && known->seen.size() == d.elementCount() &&
		                     known->objects.size() == d.elementCount() && readGpuBox(*image, within, gpuValues);
		const Bytes* frame = fromGpu ? nullptr : frameBytes(i);
		FrameRecord* record = fromGpu ? entry(i) : planes(i);
		if ((!fromGpu && !frame) || !record)
			return std::nullopt;
		if (within.isEmpty())
			return false;
		const uint8_t* f = fromGpu ? nullptr : frame->pointer();
		const uint8_t* read = gpuValues.data();
		bool changed = false;
		for (int z = within.min().z(); z <= within.max().z(); ++z)
			for (int y = within.min().y(); y <= within.max().y(); ++y)
			{
				const size_t row = size_t(size.x()) * (size_t(y) + size_t(size.y()) * size_t(z));
				for (size_t k = row + size_t(within.min().x()), end = row + size_t(within.max().x()); k <= end; ++k)
				{
					const uint8_t value = fromGpu ? *read++ : f[k];
					if (value != record->seen[k])
					{
						take(value, record->objects[k], *record);
						record->seen[k] = value;
						changed = true;
					}
				}
			}
		return changed;
	}

	bool InteractivePanelGate::takeInOutsideEdits(int i)
	{
		// What changed since the panel last saw the frame was written by another tool: an object
		// of that label, whatever the label (255 too: the panel knows its own marks), or no
		// object where it was erased.
		return takeInChangedVoxels(i,
		                           [](uint8_t value, uint8_t& object, FrameRecord& record)
		                           {
			                           object = value;
			                           if (value != 0)
				                           record.objectsWritten = true;
		                           })
		    .value_or(false);
	}

	bool InteractivePanelGate::decideFocused(bool log)
	{
		const SharedImageSet* images = m_algorithm.image();
		return decide(images ? images->focusedIndex() : -1, log);
	}

	bool InteractivePanelGate::decide(int i, bool log)
	{
		followFrames();
		if (m_running && frameBytes(i) && onImageGrid(i, false))
			takeInOutsideEdits(i);
		const Decision d = decision(i);
		if (!d.writable)
		{
			if (log)
				QV_LOG(Log::Error, "", d.reason);
			return false;
		}
		FrameRecord* record = m_running ? planes(i) : nullptr;
		if (!record)
			return true;
		if (d.objectsAreSeeds)
			std::replace_if(
			    record->objects.begin(), record->objects.end(), [](uint8_t v) { return v == 1 || v == 2; },
			    uint8_t(0));
		if (d.objectLabel != record->objectLabel)
			moveObjectLabel(i, d.objectLabel);
		return true;
	}

	void InteractivePanelGate::moveObjectLabel(int i, int label)
	{
		FrameRecord* record = entry(i);
		if (!record)
			return;
		const int L = record->objectLabel;
		record->objectLabel = label;
		Bytes* frame = frameBytes(i);
		if (!frame || label == L)
			return;
		const size_t n = frame->elementCount();
		uint8_t* f = frame->pointer();
		const uint8_t* objects = record->objects.size() == n ? record->objects.data() : nullptr;
		const uint8_t object = uint8_t(L), background = uint8_t(L + 1);
		bool changed = false;
		for (size_t k = 0; k < n; ++k)
		{
			const uint8_t v = f[k];
			// Another tool's object of the old label is in the record and stays.
			if ((v == object || v == background) && !(objects && objects[k] == v))
			{
				f[k] = v == object ? uint8_t(label) : uint8_t(label + 1);
				changed = true;
			}
		}
		if (changed)
		{
			m_algorithm.labels()->get(i)->setDirtyMem();
			m_algorithm.discardPreparation();
		}
		noteOwnWrite(i);
	}

	void InteractivePanelGate::noteOwnWrite(int i)
	{
		const Bytes* frame = frameBytes(i);
		FrameRecord* record = frame ? planes(i) : nullptr;
		if (record)
			std::copy(frame->pointer(), frame->pointer() + frame->elementCount(), record->seen.begin());
	}

	std::vector<std::pair<size_t, uint8_t>> InteractivePanelGate::shownObjects(int i) const
	{
		std::vector<std::pair<size_t, uint8_t>> shown;
		const Bytes* frame = frameBytes(i);
		const uint8_t* record = frame ? objects(i, frame->elementCount()) : nullptr;
		if (!record)
			return shown;
		const uint8_t* f = frame->pointer();
		for (size_t k = 0, n = frame->elementCount(); k < n; ++k)
			if (record[k] != 0 && f[k] == record[k])
				shown.emplace_back(k, record[k]);
		return shown;
	}

	void InteractivePanelGate::keepShownObjects(int i, const std::vector<std::pair<size_t, uint8_t>>& shown)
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
		m_algorithm.labels()->get(i)->setDirtyMem();
		QV_LOG(
		    Log::Error, "",
		    text("Frame ", i, ": ", kept, " voxels of other objects kept where the segmentation would have written"));
	}

	bool InteractivePanelGate::write(int i, const std::function<void()>& change)
	{
		if (!decide(i))
			return false;
		const std::vector<std::pair<size_t, uint8_t>> shown = shownObjects(i);
		change();
		keepShownObjects(i, shown);
		noteOwnWrite(i);
		return true;
	}

	bool InteractivePanelGate::writeResult(int i, const std::function<void()>& change)
	{
		const SharedImageSet* labels = m_algorithm.labels();
		if (!write(i, change))
			return false;
		m_resultFrame = labels->getShared(i);
		return true;
	}

	bool InteractivePanelGate::accept()
	{
		const SharedImageSet* images = m_algorithm.image();
		const int i = images ? images->focusedIndex() : -1;
		// A result belongs to the frame it was computed for: once the host removed that frame, the
		// frame now at its place in the set takes none of it.
		const SharedImageSet* labels = m_algorithm.labels();
		if (m_resultFrame && (!labels || m_resultFrame->lock() != labels->getShared(i)))
		{
			QV_LOG(Log::Error, "",
			       text("The segmentation is not accepted: it was computed for a label frame that frame ", i,
			            " no longer is"));
			return false;
		}
		// The accept leaves the record's objects as they are: they keep their voxels.
		const bool written = write(i,
		                           [&]
		                           {
			                           m_algorithm.convertToLabels(true);
			                           if (FrameRecord* record = m_running ? entry(i) : nullptr)
				                           record->objectsWritten = true;
		                           });
		if (!written)
			QV_LOG(Log::Error, "", text("The segmentation is not accepted: frame ", i, " is refused"));
		return written;
	}

	bool InteractivePanelGate::completeObject()
	{
		const SharedImageSet* images = m_algorithm.image();
		const int i = images ? images->focusedIndex() : -1;
		const int L = objectLabel(i).value_or(1);
		const bool written = write(i,
		                           [&]
		                           {
			                           Bytes* frame = frameBytes(i);
			                           FrameRecord* record = m_running && frame ? planes(i) : nullptr;
			                           if (!record)
				                           return;
			                           uint8_t* f = frame->pointer();
			                           const uint8_t object = uint8_t(L), background = uint8_t(L + 1);
			                           for (size_t k = 0, n = frame->elementCount(); k < n; ++k)
			                           {
				                           if (record->objects[k] != 0)
					                           continue;
				                           if (f[k] == object)
					                           record->objects[k] = object;
				                           else if (f[k] == background)
					                           f[k] = 0;
			                           }
			                           record->objectsWritten = true;
			                           m_algorithm.labels()->get(i)->setDirtyMem();
		                           });
		if (!written)
			return false;
		if (decide(i, false))
			return true;
		QV_LOG(Log::Warning, "", text("Object label ", L, " is the last one: no further object can be segmented"));
		return false;
	}

	void InteractivePanelGate::restoreObjectsUnderSeeds(int i)
	{
		Bytes* frame = frameBytes(i);
		const uint8_t* record = frame ? objects(i, frame->elementCount()) : nullptr;
		if (!record)
			return;
		const uint8_t object = uint8_t(objectLabel(i).value_or(1)), background = uint8_t(object + 1);
		uint8_t* f = frame->pointer();
		bool changed = false;
		for (size_t k = 0, n = frame->elementCount(); k < n; ++k)
		{
			const uint8_t v = f[k];
			if (record[k] != 0 && v != record[k] && (v == object || v == background || v == gateMark))
			{
				f[k] = record[k];
				changed = true;
			}
		}
		if (changed)
			m_algorithm.labels()->get(i)->setDirtyMem();
	}

	bool InteractivePanelGate::beginStroke(int i, int label)
	{
		m_stroke.open.reset();
		// No stroke goes into a frame the host replaced by one off the image's grid.
		if (!onImageGrid(i))
			return false;
		if (!decide(i, label != 0) && label != 0)
			return false;
		const std::shared_ptr<SharedImage> frame = m_algorithm.labels()->getShared(i);
		m_stroke = StrokeRecord{frame, frame, objectLabel(i).value_or(1), {}};
		const Bytes* bytes = frameBytes(i);
		if (const uint8_t* record = bytes ? objects(i, bytes->elementCount()) : nullptr)
			m_stroke.objects.assign(record, record + bytes->elementCount());
		m_stroke.revision = frame->revision();
		return true;
	}

	bool InteractivePanelGate::paint(const std::shared_ptr<SharedImage>& frame,
	                                 const std::function<Eigen::AlignedBox3i()>& change)
	{
		const int i = indexOf(frame);
		if (!frame || frame != m_stroke.open.lock() || i < 0)
			return false;
		// A stroke paints at the image grid's voxels: into a frame moved off that grid it would
		// land elsewhere than under the brush.
		if (!onImageGrid(i))
		{
			m_stroke.open.reset();
			return false;
		}
		// A stroke paints into its frame as it left it: a change by another tool in between is
		// that tool's object, and the frame's decision may have moved with it. An unchanged
		// revision means nobody wrote the frame since the record took all of it in.
		if (m_running && frame->revision() != m_stroke.revision && takeInOutsideEdits(i))
		{
			m_stroke.open.reset();
			decide(i, false);
			return false;
		}
		// The record saw the whole frame before the paint: what changed is in the paint's box.
		const Eigen::AlignedBox3i written = change();
		if (m_running)
			takeInStroke(i, written);
		m_stroke.revision = frame->revision();
		return true;
	}

	void InteractivePanelGate::endStroke()
	{
		m_stroke.open.reset();
		const int i = indexOf(m_stroke.frame.lock());
		if (i >= 0 && onImageGrid(i, false))
			decide(i, false);
	}

	void InteractivePanelGate::takeInStroke(int i, const std::optional<Eigen::AlignedBox3i>& box)
	{
		// The brush writes seeds of the object label and its background, and erases: seeds over
		// an object leave it in the record, so that the accept gives it its voxels back.
		takeInChangedVoxels(i,
		                    [](uint8_t value, uint8_t& object, FrameRecord&)
		                    {
			                    if (value == 0)
				                    object = 0;
		                    },
		                    box);
	}

	void InteractivePanelGate::undo(const std::function<void()>& undo)
	{
		const int i = indexOf(m_stroke.frame.lock());
		// A frame off the image's grid takes no undo (the brush refuses it) and no decision.
		Bytes* frame = frameBytes(i);
		if (!frame || !onImageGrid(i, false))
		{
			undo();
			return;
		}
		// Other tools' edits since the stroke are taken in first, without a decision: the brush
		// takes back what its stroke wrote, whatever label a decision would give the seeds now.
		takeInOutsideEdits(i);
		const std::vector<uint8_t> before(frame->pointer(), frame->pointer() + frame->elementCount());
		undo();
		FrameRecord* record = planes(i);
		const size_t n = frame->elementCount();
		if (frameBytes(i) != frame || !record || m_stroke.objects.size() != n)
			return;
		uint8_t* f = frame->pointer();
		const int L = record->objectLabel;
		const uint8_t object = uint8_t(m_stroke.label), background = uint8_t(m_stroke.label + 1);
		bool changed = false;
		// The voxels the undo took back get the objects of the stroke's time, and seeds of the
		// stroke's object label take the current one.
		for (size_t k = 0; k < n; ++k)
		{
			if (f[k] == before[k])
				continue;
			record->objects[k] = m_stroke.objects[k];
			const uint8_t v = f[k];
			if (m_stroke.label != L && (v == object || v == background) && record->objects[k] != v)
			{
				f[k] = v == object ? uint8_t(L) : uint8_t(L + 1);
				changed = true;
			}
		}
		if (changed)
			m_algorithm.labels()->get(i)->setDirtyMem();
		noteOwnWrite(i);
		decide(i, false);
	}

	bool InteractivePanelGate::clear(int i)
	{
		// The grid check comes first: it also says why a frame of another pixel type is refused.
		if (!onImageGrid(i))
			return false;
		Bytes* frame = frameBytes(i);
		if (!frame)
			return false;
		// A frame the panel has no record of yet (added since the start) is read first: Clear keeps
		// the object label its decision showed.
		if (!find(i))
			decide(i, false);
		std::fill(frame->pointer(), frame->pointer() + frame->elementCount(), uint8_t(0));
		m_algorithm.labels()->get(i)->setDirtyMem();
		takeInStroke(i);
		return true;
	}

	void InteractivePanelGate::close()
	{
		const SharedImageSet* labels = m_algorithm.labels();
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
