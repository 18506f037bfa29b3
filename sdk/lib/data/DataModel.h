#pragma once
// The host's data model: owns the data items that algorithms hand over, in insertion order,
// and the links between them (such as pose links that move items together).

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	/// A link between data items; the model owns it.
	class DataLink
	{
	public:
		explicit DataLink(DataList items = {})
			: m_items(std::move(items))
		{
		}
		virtual ~DataLink() = default;
		const DataList& items() const { return m_items; }
		void add(Data* item) { m_items.add(item); }
		bool remove(const Data* item) { return m_items.remove(item); }
		bool contains(const Data* item) const { return m_items.index(item) >= 0; }

	private:
		DataList m_items;
	};

	/// Items whose poses (world matrices) move together.
	class LinkPose : public DataLink
	{
	public:
		using DataLink::DataLink;
	};

	class DataModel
	{
	public:
		DataModel() = default;
		~DataModel();
		DataModel(const DataModel&) = delete;
		DataModel& operator=(const DataModel&) = delete;

		/// Takes ownership; `name` (when not empty) renames the item. Returns the item.
		Data* add(std::unique_ptr<Data> item, const std::string& name = "", Data* group = nullptr);
		/// Deletes the item (its deletion signal fires) and drops it from every link.
		bool remove(Data* item);
		/// Gives up ownership of an item without deleting it.
		std::unique_ptr<Data> take(Data* item);
		bool contains(const Data* item) const;
		DataList getAll() const;
		int size() const { return int(m_items.size()); }
		/// The group an item was added under, or null.
		Data* group(const Data* item) const;

		void addLink(std::unique_ptr<DataLink> link);
		void removeLink(DataLink* link);
		const std::vector<std::unique_ptr<DataLink>>& links() const { return m_links; }

		/// Links the given items through one link of type L, reusing or merging existing L links
		/// that hold any of them. Empty input gives null.
		template <typename L>
		L* linkData(const std::vector<Data*>& items);

		/// Emitted after an item was added.
		Signal<Data*> signalDataAdded;
		/// Emitted before an item is removed (and deleted).
		Signal<Data*> signalDataRemoved;

	private:
		struct Entry
		{
			std::unique_ptr<Data> item;
			Data* group = nullptr;
		};
		std::vector<Entry> m_items;
		std::vector<std::unique_ptr<DataLink>> m_links;
	};

	template <typename L>
	L* DataModel::linkData(const std::vector<Data*>& items)
	{
		if (items.empty())
			return nullptr;
		std::vector<L*> noted;
		for (auto& link : m_links)
		{
			auto* typed = dynamic_cast<L*>(link.get());
			if (!typed)
				continue;
			for (Data* d : items)
				if (typed->contains(d))
				{
					noted.push_back(typed);
					break;
				}
		}
		if (noted.size() == 1)
		{
			L* link = noted.front();
			const DataList before = link->items();
			for (Data* d : items)
				if (before.index(d) < 0)
					link->add(d);
			return link;
		}
		auto created = std::make_unique<L>(DataList(items));
		std::vector<Data*> others;
		for (L* link : noted)
			for (Data* d : link->items())
				if (std::find(items.begin(), items.end(), d) == items.end())
					others.push_back(d);
		std::sort(others.begin(), others.end());
		others.erase(std::unique(others.begin(), others.end()), others.end());
		for (Data* d : others)
			created->add(d);
		for (L* link : noted)
			removeLink(link);
		if (created->items().empty())
			return nullptr;
		L* result = created.get();
		addLink(std::move(created));
		return result;
	}
}
