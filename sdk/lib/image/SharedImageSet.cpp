/*
 * Manages an ordered list of shared frames, with index lookups funnelled through resolve, which
 * turns −1 into the focused frame. The add and replace methods refuse null, so the other methods
 * dereference stored frames without checking. Methods that shrink the list clamp the selection
 * afterwards. Copying is split in two: cloneInto fills an existing set, and each class's clone
 * supplies a target of its own type.
 */
#include "sdk/lib/image/SharedImageSet.h"

#include <utility>

#include <fmt/format.h>

namespace Quorvane
{
	SharedImageSet::SharedImageSet() = default;

	SharedImageSet::SharedImageSet(std::shared_ptr<SharedImage> image)
	{
		add(std::move(image));
	}

	SharedImageSet::SharedImageSet(std::shared_ptr<MemImage> image)
	{
		add(std::move(image));
	}

	SharedImageSet::~SharedImageSet() = default;

	Data::Kind SharedImageSet::kind() const
	{
		if (m_kind != UNKNOWN)
			return m_kind;
		const SharedImage* frame = get(-1);
		if (!frame)
			return UNKNOWN;
		// The focused frame speaks for the whole set, so with mixed frames the derived kind can
		// change with the focus.
		const bool volume = frame->descriptor().slices > 1;
		if (m_frames.size() > 1)
			return volume ? VOLUME_SEQUENCE : IMAGE_SEQUENCE;
		return volume ? VOLUME : IMAGE;
	}

	int SharedImageSet::resolve(int index) const
	{
		const int n = size();
		if (index == -1)
		{
			// With 3 frames, a focus of 7 resolves to 0, while an explicit index of 7 gives −1. In
			// an empty set the fallback 0 also fails the check below.
			const int focus = m_selection.focus();
			index = focus >= 0 && focus < n ? focus : 0;
		}
		return index >= 0 && index < n ? index : -1;
	}

	SharedImage* SharedImageSet::get(int index) const
	{
		const int i = resolve(index);
		return i < 0 ? nullptr : m_frames[size_t(i)].get();
	}

	std::shared_ptr<SharedImage> SharedImageSet::getShared(int index) const
	{
		const int i = resolve(index);
		return i < 0 ? nullptr : m_frames[size_t(i)];
	}

	MemImage* SharedImageSet::mem(int index) const
	{
		const SharedImage* frame = get(index);
		return frame ? frame->mem() : nullptr;
	}

	Image* SharedImageSet::img(int index) const
	{
		const SharedImage* frame = get(index);
		return frame ? frame->img() : nullptr;
	}

	void SharedImageSet::add(std::shared_ptr<SharedImage> image)
	{
		if (image)
			m_frames.push_back(std::move(image));
	}

	void SharedImageSet::add(std::shared_ptr<SharedImage> image, const Eigen::Matrix4d& matrix)
	{
		if (!image)
			return;
		// The matrix is written into the frame itself, so other holders of that frame see it too.
		image->setMatrix(matrix);
		add(std::move(image));
	}

	void SharedImageSet::add(std::shared_ptr<MemImage> image)
	{
		if (image)
			add(std::make_shared<SharedImage>(std::move(image)));
	}

	bool SharedImageSet::replace(int index, std::shared_ptr<SharedImage> image)
	{
		const int i = resolve(index);
		if (i < 0 || !image)
			return false;
		// The swap comes before the signal, so listeners find the new frame in the set while the
		// old one is kept alive for them. They receive the resolved index, never −1.
		std::shared_ptr<SharedImage> replaced = std::exchange(m_frames[size_t(i)], std::move(image));
		frameReplaced.emitSignal(i, std::move(replaced));
		return true;
	}

	std::shared_ptr<SharedImage> SharedImageSet::removeLast()
	{
		if (m_frames.empty())
			return nullptr;
		auto last = std::move(m_frames.back());
		m_frames.pop_back();
		// The frame must be gone before clamping, because size() has to give the new count.
		m_selection.clampTo(size());
		return last;
	}

	// An index of −1 removes the focused frame; later frames move down by one.
	bool SharedImageSet::remove(int index)
	{
		const int i = resolve(index);
		if (i < 0)
			return false;
		m_frames.erase(m_frames.begin() + i);
		m_selection.clampTo(size());
		return true;
	}

	void SharedImageSet::clear()
	{
		m_frames.clear();
		m_selection.clampTo(0);
	}

	Eigen::Matrix4d SharedImageSet::matrix() const
	{
		return matrix(-1);
	}

	void SharedImageSet::setMatrix(const Eigen::Matrix4d& matrix)
	{
		// The set's own matrix is stored as well, since matrix(int) falls back to it when no frame
		// is found.
		Data::setMatrix(matrix);
		for (auto& frame : m_frames)
			frame->setMatrix(matrix);
	}

	Eigen::Matrix4d SharedImageSet::matrix(int index) const
	{
		const SharedImage* frame = get(index);
		return frame ? frame->matrix() : Data::matrix();
	}

	void SharedImageSet::setMatrix(int index, const Eigen::Matrix4d& matrix)
	{
		if (SharedImage* frame = get(index))
			frame->setMatrix(matrix);
	}

	// Expects an empty target, because frames are appended and the selection is copied by index.
	// On failure the target is left partly filled. Options are bits and combine; NoFrames
	// overrides ShareFrames.
	bool SharedImageSet::cloneInto(SharedImageSet& target, int options) const
	{
		target.setName(name());
		target.setModality(modality());
		target.m_kind = m_kind;
		target.m_properties = m_properties;
		// The qualified calls copy the set's own matrix; the overrides would read the focused
		// frame's matrix and write to the target's frames.
		target.Data::setMatrix(Data::matrix());
		if (!(options & NoComponents))
			components().cloneInto(target.components());
		if (!(options & NoFrames))
		{
			for (const auto& frame : m_frames)
			{
				if (options & ShareFrames)
				{
					target.add(frame);
					continue;
				}
				std::shared_ptr<SharedImage> copy = frame->clone();
				if (!copy)
					return false;
				target.add(std::move(copy));
			}
			// The selection refers to frame indices, so it is copied only along with the frames.
			target.m_selection = m_selection;
		}
		return true;
	}

	std::unique_ptr<SharedImageSet> SharedImageSet::clone(int options) const
	{
		auto copy = std::make_unique<SharedImageSet>();
		return cloneInto(*copy, options) ? std::move(copy) : nullptr;
	}

	std::string SharedImageSet::describe() const
	{
		const SharedImage* frame = get(-1);
		if (!frame)
			return fmt::format("{} (empty image set)", name());
		const ImageDescriptor d = frame->descriptor();
		return fmt::format("{}: {} frame(s) of {} x {} x {}, {} channel(s) of {}", name(), size(), d.width, d.height,
						   d.slices, d.channels, Utils::pixelTypeName(d.pixelType));
	}

	Data::Kind TrackedSharedImageSet::kind() const
	{
		// A kind fixed with setKind is promoted in the same way, and UNKNOWN for an empty set
		// passes through.
		const Kind k = SharedImageSet::kind();
		if (k == IMAGE)
			return IMAGE_SEQUENCE;
		if (k == VOLUME)
			return VOLUME_SEQUENCE;
		return k;
	}

	std::unique_ptr<SharedImageSet> TrackedSharedImageSet::clone(int options) const
	{
		// Creating the derived type here lets a copy with one frame still report a sequence.
		auto copy = std::make_unique<TrackedSharedImageSet>();
		return cloneInto(*copy, options) ? std::move(copy) : nullptr;
	}
}
