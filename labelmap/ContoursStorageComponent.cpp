/*
 * Keeps contours in one list per frame and converts the lists to and from a Properties record.
 * Adding a contour, or asking for a list by frame, grows the lists as needed; filtering, counting
 * and removing check the frame first and treat an unknown one as empty. Contours are held through
 * unique pointers, so a Contour* handed out survives growth of the lists but not the contour's
 * removal, a reload or an assignment to the component.
 */
#include "labelmap/ContoursStorageComponent.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <charconv>
#include <map>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr const char* framePrefix = "frame ";

		/// The frame index of a block named "frame <i>", or −1 for any other name.
		long long frameIndexOf(const std::string& blockName)
		{
			const std::string prefix = framePrefix;
			if (blockName.size() <= prefix.size() || blockName.compare(0, prefix.size(), prefix) != 0)
				return -1;
			long long index = -1;
			const char* begin = blockName.data() + prefix.size();
			const char* end = blockName.data() + blockName.size();
			// The rest of the name must be one whole number: "frame 12" gives 12, while "frame
			// 12b" leaves a character unread and "frame -3" is negative, so both give −1.
			auto [ptr, ec] = std::from_chars(begin, end, index);
			return ec == std::errc() && ptr == end && index >= 0 ? index : -1;
		}
	}

	ContoursStorageComponent::ContoursStorageComponent(const ContoursStorageComponent& other)
		: DataComponent<ContoursStorageComponent>(other)
	{
		*this = other;
	}

	ContoursStorageComponent& ContoursStorageComponent::operator=(const ContoursStorageComponent& other)
	{
		if (this == &other)
			return *this;
		// The copies are built aside and moved in at the end, so a copy that throws leaves the
		// present contours untouched.
		std::vector<ContourList> frames(other.m_frames.size());
		for (size_t f = 0; f < frames.size(); ++f)
			for (const auto& contour : other.m_frames[f])
				frames[f].push_back(std::make_unique<Contour>(*contour));
		m_frames = std::move(frames);
		return *this;
	}

	ContoursStorageComponent::~ContoursStorageComponent() = default;

	bool ContoursStorageComponent::operator==(const ContoursStorageComponent& other) const
	{
		// Comparing the flattened sequences makes empty lists irrelevant: a component with extra
		// frames that hold no contours still equals one without them.
		const auto mine = contours();
		const auto theirs = other.contours();
		if (mine.size() != theirs.size())
			return false;
		for (size_t i = 0; i < mine.size(); ++i)
			if (*mine[i] != *theirs[i])
				return false;
		return true;
	}

	void ContoursStorageComponent::configure(const Properties* properties)
	{
		if (!properties)
			return;
		// Sorted by index, so the last key is the highest frame and the reading loop can stop
		// early. If two names parse to one index, such as "frame 7" and "frame 07", the first one
		// met is kept.
		std::map<long long, const Properties*> blocks;
		for (const Properties* block : properties->subProperties())
		{
			const long long index = frameIndexOf(block->name());
			if (index >= 0 && !blocks.count(index))
				blocks[index] = block;
		}
		long long count = -1;
		// Without a valid count, blocks for frames 0 and 4 give 4 + 1 = 5 lists, three of them
		// empty.
		if (!properties->param("frameCount", count) || count < 0 || count > maximumFrameCount)
		{
			// Size the lists by the frame blocks that are really there.
			count = blocks.empty() ? 0 : std::min(blocks.rbegin()->first + 1, maximumFrameCount);
			QV_LOG(Log::Warning, "", "The contour record has no valid frame count; using " + std::to_string(count));
		}
		removeAll();
		m_frames.resize(size_t(count));
		for (const auto& [index, block] : blocks)
		{
			// A valid stored count wins over the blocks: with a count of 3, the block "frame 3"
			// and those after it are not read.
			if (index >= count)
				break;
			for (const Properties* stored : block->subProperties())
			{
				auto contour = std::make_unique<Contour>();
				contour->configure(stored);
				// The block's index chooses the list; the frame field of the contour is not
				// consulted here.
				m_frames[size_t(index)].push_back(std::move(contour));
			}
		}
	}

	void ContoursStorageComponent::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		// Empty lists get no block of their own, so this count is what restores them on reading,
		// trailing ones included.
		properties->setParam("frameCount", std::uint64_t(m_frames.size()));
		for (size_t f = 0; f < m_frames.size(); ++f)
		{
			if (m_frames[f].empty())
				continue;
			const std::string blockName = framePrefix + std::to_string(f);
			// A block left in the record by an earlier save is dropped first, so its contours do
			// not mix with the present ones.
			properties->removeSubProperties(blockName);
			Properties* frameBlock = properties->addSubProperties(blockName);
			for (size_t j = 0; j < m_frames[f].size(); ++j)
				m_frames[f][j]->configuration(frameBlock->addSubProperties("contour " + std::to_string(j)));
		}
	}

	int ContoursStorageComponent::add(const Contour& contour) { return add(Contour(contour)); }

	int ContoursStorageComponent::add(Contour&& contour)
	{
		// The list is looked up first, while the contour has not yet been moved from.
		ContourList& list = contours(contour.frame);
		list.push_back(std::make_unique<Contour>(std::move(contour)));
		return int(list.size()) - 1;
	}

	ContoursStorageComponent::ContourList& ContoursStorageComponent::contours(int frame)
	{
		// Growing can relocate the lists, so a reference returned earlier must not be used after a
		// call that adds frames. A negative frame skips the growth and makes at() throw.
		if (frame >= int(m_frames.size()))
			m_frames.resize(size_t(frame) + 1);
		return m_frames.at(size_t(frame));
	}

	std::vector<Contour*> ContoursStorageComponent::contours() const
	{
		std::vector<Contour*> all;
		for (const auto& list : m_frames)
			for (const auto& contour : list)
				all.push_back(contour.get());
		return all;
	}

	std::vector<std::pair<Contour*, int>> ContoursStorageComponent::filterContours(Flags<Contour::CreationMode> modes,
																				   std::optional<int> frame) const
	{
		std::vector<std::pair<Contour*, int>> selected;
		if (frame && !validFrame(*frame))
			return selected;
		const size_t first = frame ? size_t(*frame) : 0;
		const size_t last = frame ? size_t(*frame) + 1 : m_frames.size();
		for (size_t f = first; f < last; ++f)
			for (size_t i = 0; i < m_frames[f].size(); ++i)
			{
				const auto bits = m_frames[f][i]->creationMode.bits();
				// With modes 62, a contour with bits 2 or 62 passes, while bits 1 fail for lying
				// outside the mask and bits 0 fail the second test. Modes 0 select just the
				// contours whose bits are 0.
				if ((bits & ~modes.bits()) == 0 && (bits != 0 || modes.bits() == 0))
					selected.emplace_back(m_frames[f][i].get(), int(i));
			}
		return selected;
	}

	bool ContoursStorageComponent::hasContours(int frame, std::optional<std::uint32_t> mode) const
	{
		if (!validFrame(frame) || m_frames[size_t(frame)].empty())
			return false;
		if (!mode)
			return true;
		// Unlike the subset test of filterContours, this compares the full bit pattern: mode 62
		// does not match a contour with bits 2.
		for (const auto& contour : m_frames[size_t(frame)])
			if (contour->creationMode.bits() == *mode)
				return true;
		return false;
	}

	bool ContoursStorageComponent::remove(int frame, int index)
	{
		if (!validFrame(frame) || index < 0 || index >= int(m_frames[size_t(frame)].size()))
			return false;
		auto& list = m_frames[size_t(frame)];
		// Later contours move down one place, so indices obtained earlier for this frame may no
		// longer fit.
		list.erase(list.begin() + index);
		return true;
	}

	void ContoursStorageComponent::removeAll() { m_frames.clear(); }

	void ContoursStorageComponent::removeAll(int frame)
	{
		if (validFrame(frame))
			m_frames[size_t(frame)].clear();
	}

	int ContoursStorageComponent::size() const
	{
		int total = 0;
		for (const auto& list : m_frames)
			total += int(list.size());
		return total;
	}

	int ContoursStorageComponent::size(int frame) const { return validFrame(frame) ? int(m_frames[size_t(frame)].size()) : 0; }

	std::unique_ptr<FrameBasedPointCloud> ContoursStorageComponent::createPointCloud(const TrackedSharedImageSet& tracked,
																					 int labelValue) const
	{
		std::vector<Eigen::Vector3d> points;
		std::vector<std::uint64_t> frames;
		for (const Contour* contour : contours())
		{
			if (contour->labelValue != labelValue)
				continue;
			for (const auto& p : contour->points)
			{
				points.push_back(p);
				// The frame comes from the contour's own field, not from its list, and a negative
				// one is stored as 0 because the cloud's indices are unsigned.
				frames.push_back(std::uint64_t(std::max(0, contour->frame)));
			}
		}
		return std::make_unique<FrameBasedPointCloud>(std::vector<const TrackedSharedImageSet*>{&tracked},
													  std::move(frames), std::move(points), std::string());
	}
}
