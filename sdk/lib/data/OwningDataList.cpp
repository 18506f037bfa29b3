/*
 * Holds items as unique pointers in a vector and hands them out by moving ownership to the caller.
 * Destruction, explicit clearing and move assignment share clear(), which fixes the order from
 * back to front. The extract methods instead pass the items on undestroyed.
 */
#include "sdk/lib/data/OwningDataList.h"

#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane
{
	OwningDataList::OwningDataList(std::unique_ptr<Data> item)
	{
		add(std::move(item));
	}

	OwningDataList::~OwningDataList()
	{
		clear();
	}

	OwningDataList& OwningDataList::operator=(OwningDataList&& other) noexcept
	{
		if (this != &other)
		{
			clear();
			m_items = std::move(other.m_items);
		}
		return *this;
	}

	void OwningDataList::add(std::unique_ptr<Data> item)
	{
		if (item)
			m_items.push_back(std::move(item));
	}

	Data* OwningDataList::get(int index) const
	{
		return index >= 0 && index < size() ? m_items[size_t(index)].get() : nullptr;
	}

	void OwningDataList::clear()
	{
		// Pops one item at a time because the standard leaves open in which order vector::clear
		// destroys its elements.
		while (!m_items.empty())
			m_items.pop_back();
	}

	std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(int kind, int modality)
	{
		for (auto it = m_items.begin(); it != m_items.end(); ++it)
		{
			auto* set = dynamic_cast<SharedImageSet*>(it->get());
			if (set && matchesKindAndModality(*set, kind, modality))
			{
				// Releasing first leaves a null pointer in the slot, so the erase destroys nothing
				// and the returned pointer is the sole owner.
				it->release();
				m_items.erase(it);
				return std::unique_ptr<SharedImageSet>(set);
			}
		}
		return nullptr;
	}

	std::vector<std::unique_ptr<SharedImageSet>> OwningDataList::extractAllImages(int kind, int modality)
	{
		std::vector<std::unique_ptr<SharedImageSet>> result;
		while (auto set = extractFirstImage(kind, modality))
			result.push_back(std::move(set));
		return result;
	}

	std::vector<std::unique_ptr<Data>> OwningDataList::extractAll()
	{
		return std::exchange(m_items, {});
	}

	DataList OwningDataList::dataListView() const
	{
		DataList view;
		for (const auto& item : m_items)
			view.add(item.get());
		return view;
	}
}
