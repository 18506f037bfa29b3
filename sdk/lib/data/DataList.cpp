/*
 * Holds raw pointers to data items in insertion order and filters them by type, kind and modality.
 * Both constructors and later additions go through one null check, so the queries dereference
 * entries without testing them. The list never deletes items, so whoever destroys one must take it
 * out first. The same item may appear more than once.
 */
#include "sdk/lib/data/DataList.h"

#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>

namespace Quorvane
{
	bool matchesKindAndModality(const Data& item, int kind, int modality)
	{
		// Each criterion is tested on its own: with a kind given and modality NONE, items of that
		// kind match whatever their modality.
		return (kind == Data::UNKNOWN || item.kind() == kind) && (modality == Data::NONE || item.modality() == modality);
	}

	DataList::DataList(std::vector<Data*> items)
	{
		for (Data* item : items)
			add(item);
	}

	DataList::DataList(std::initializer_list<Data*> items)
		: DataList(std::vector<Data*>(items))
	{
	}

	void DataList::add(Data* item)
	{
		if (item)
			m_items.push_back(item);
	}

	bool DataList::remove(const Data* item)
	{
		auto it = std::find(m_items.begin(), m_items.end(), item);
		if (it == m_items.end())
			return false;
		// One occurrence goes per call; an item added twice is still found by the next search.
		m_items.erase(it);
		return true;
	}

	Data* DataList::get(int index) const
	{
		// The sign is tested before the cast, which would turn −1 into a huge position.
		return index >= 0 && index < size() ? m_items[size_t(index)] : nullptr;
	}

	int DataList::index(const Data* item) const
	{
		auto it = std::find(m_items.begin(), m_items.end(), item);
		return it == m_items.end() ? -1 : int(it - m_items.begin());
	}

	std::vector<SharedImageSet*> DataList::getImages(int kind, int modality) const
	{
		std::vector<SharedImageSet*> result;
		for (Data* item : m_items)
			if (auto* set = dynamic_cast<SharedImageSet*>(item); set && matchesKindAndModality(*set, kind, modality))
				result.push_back(set);
		return result;
	}

	SharedImageSet* DataList::getImage(int kind, int modality) const
	{
		for (Data* item : m_items)
			if (auto* set = dynamic_cast<SharedImageSet*>(item); set && matchesKindAndModality(*set, kind, modality))
				return set;
		return nullptr;
	}

	Data* DataList::getFirst(int kind, int modality) const
	{
		for (Data* item : m_items)
			if (matchesKindAndModality(*item, kind, modality))
				return item;
		return nullptr;
	}
}
