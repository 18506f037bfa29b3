/*
 * Owns the data items and their links, and keeps both consistent when an item leaves. Removal is a
 * take whose result is dropped, so both follow the same path: announce, unlink, clear group
 * references, release. Links and groups hold plain pointers, which is why they are cleaned before
 * ownership passes on.
 */
#include "sdk/lib/data/DataModel.h"

#include <algorithm>

namespace Quorvane
{
	DataModel::~DataModel()
	{
		m_links.clear();
		// Items go in reverse order, so later items (which may refer to earlier ones) go first.
		while (!m_items.empty())
			m_items.pop_back();
	}

	Data* DataModel::add(std::unique_ptr<Data> item, const std::string& name, Data* group)
	{
		if (!item)
			return nullptr;
		if (!name.empty())
			item->setName(name);
		// The raw pointer is read before the move, which leaves the unique pointer null.
		Data* raw = item.get();
		m_items.push_back({std::move(item), group});
		signalDataAdded.emitSignal(raw);
		return raw;
	}

	std::unique_ptr<Data> DataModel::take(Data* item)
	{
		auto it = std::find_if(m_items.begin(), m_items.end(), [item](const Entry& e) { return e.item.get() == item; });
		if (it == m_items.end())
			return nullptr;
		// Listeners run first and still find the item in the model, with its group and links
		// intact.
		signalDataRemoved.emitSignal(item);
		for (auto& link : m_links)
			link->remove(item);
		// Members of a removed group stay in the model and become ungrouped.
		for (auto& e : m_items)
			if (e.group == item)
				e.group = nullptr;
		std::unique_ptr<Data> owned = std::move(it->item);
		m_items.erase(it);
		return owned;
	}

	bool DataModel::remove(Data* item)
	{
		// The returned owner is a temporary, so the item is deleted at the end of this statement.
		return take(item) != nullptr;
	}

	bool DataModel::contains(const Data* item) const
	{
		return std::any_of(m_items.begin(), m_items.end(), [item](const Entry& e) { return e.item.get() == item; });
	}

	DataList DataModel::getAll() const
	{
		DataList all;
		for (const auto& e : m_items)
			all.add(e.item.get());
		return all;
	}

	Data* DataModel::group(const Data* item) const
	{
		for (const auto& e : m_items)
			if (e.item.get() == item)
				return e.group;
		return nullptr;
	}

	void DataModel::addLink(std::unique_ptr<DataLink> link)
	{
		if (link)
			m_links.push_back(std::move(link));
	}

	void DataModel::removeLink(DataLink* link)
	{
		std::erase_if(m_links, [link](const auto& l) { return l.get() == link; });
	}
}
