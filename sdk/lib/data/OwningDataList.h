#pragma once
// An ordered list that owns its data items: what an algorithm hands over in takeOutput. Items are
// destroyed from the back to the front.

#include "sdk/lib/data/DataList.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class OwningDataList
	{
	public:
		OwningDataList() = default;
		explicit OwningDataList(std::unique_ptr<Data> item);
		/// Takes over every item of a vector of owned items of any data type (meshes, image sets, ...).
		template <typename T>
		explicit OwningDataList(std::vector<std::unique_ptr<T>> items)
		{
			for (auto& item : items)
				add(std::move(item));
		}
		~OwningDataList();
		OwningDataList(OwningDataList&& other) noexcept = default;
		OwningDataList& operator=(OwningDataList&& other) noexcept;
		OwningDataList(const OwningDataList&) = delete;
		OwningDataList& operator=(const OwningDataList&) = delete;

		/// Takes over an item; null is ignored.
		void add(std::unique_ptr<Data> item);

		int size() const { return int(m_items.size()); }
		bool empty() const { return m_items.empty(); }
		Data* get(int index) const;
		/// Destroys every item, last first.
		void clear();

		/// Takes the first image set of the kind and modality (0 matching any) out of the list.
		std::unique_ptr<SharedImageSet> extractFirstImage(int kind = Data::UNKNOWN, int modality = Data::NONE);
		/// Takes every image set of the kind and modality out of the list, in order.
		std::vector<std::unique_ptr<SharedImageSet>> extractAllImages(int kind = Data::UNKNOWN,
																	  int modality = Data::NONE);
		/// Takes every item out of the list, in order.
		std::vector<std::unique_ptr<Data>> extractAll();

		/// A non-owning view of the items, valid while this list holds them.
		DataList dataListView() const;

	private:
		std::vector<std::unique_ptr<Data>> m_items;
	};
}
