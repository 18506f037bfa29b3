#pragma once
// A non-owning, ordered list of data items, with queries by kind and modality. In the queries,
// kind UNKNOWN (0) and modality NONE (0) match any.

#include "sdk/lib/data/Data.h"

#include <initializer_list>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class DataList
	{
	public:
		DataList() = default;
		DataList(std::vector<Data*> items);
		DataList(std::initializer_list<Data*> items);

		/// Appends an item; null is ignored.
		void add(Data* item);
		/// Removes the first occurrence; false when absent.
		bool remove(const Data* item);
		void clear() { m_items.clear(); }

		int size() const { return int(m_items.size()); }
		bool empty() const { return m_items.empty(); }
		/// Item at `index`; null outside the list.
		Data* get(int index) const;
		Data* operator[](int index) const { return get(index); }
		/// Position of `item`, −1 when absent.
		int index(const Data* item) const;

		/// Image sets of the kind and modality, in list order.
		std::vector<SharedImageSet*> getImages(int kind = Data::UNKNOWN, int modality = Data::NONE) const;
		/// The first of getImages, or null.
		SharedImageSet* getImage(int kind = Data::UNKNOWN, int modality = Data::NONE) const;
		/// The first item of the kind and modality, or null.
		Data* getFirst(int kind = Data::UNKNOWN, int modality = Data::NONE) const;

		/// Items of dynamic type T (or derived), in list order.
		template <typename T>
		std::vector<T*> getOfType() const
		{
			std::vector<T*> result;
			for (Data* item : m_items)
				if (T* t = dynamic_cast<T*>(item))
					result.push_back(t);
			return result;
		}

		const std::vector<Data*>& items() const { return m_items; }
		auto begin() const { return m_items.begin(); }
		auto end() const { return m_items.end(); }

	private:
		std::vector<Data*> m_items;
	};

	/// Whether a data item is of the kind and modality, 0 matching any.
	bool matchesKindAndModality(const Data& item, int kind, int modality);
}
