#pragma once
// The components of one data item, at most one per concrete type, in the order they were added.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataComponentBase.h"

#include <memory>
#include <typeinfo>
#include <vector>

namespace Quorvane
{
	class Data;

	class DataComponentList
	{
	public:
		explicit DataComponentList(Data* parent = nullptr);
		~DataComponentList();
		DataComponentList(const DataComponentList&) = delete;
		DataComponentList& operator=(const DataComponentList&) = delete;

		/// The component whose dynamic type is exactly T (a derived type does not count), or null.
		template <typename T>
		T* get() const
		{
			for (const auto& c : m_components)
				if (typeid(*c) == typeid(T))
					return static_cast<T*>(c.get());
			return nullptr;
		}

		/// Adds a component. When one of the same kind is present, it takes the new one's value
		/// and is returned (the new one is dropped, nothing is emitted); otherwise the new one is
		/// appended and `componentsChanged` emitted. Components of scripted types, which share one
		/// class, are of the same kind when their ids are equal. Null gives null.
		DataComponentBase* add(std::unique_ptr<DataComponentBase> component);

		template <typename T>
		T* add(std::unique_ptr<T> component)
		{
			return static_cast<T*>(add(std::unique_ptr<DataComponentBase>(std::move(component))));
		}

		/// The component of exactly type T, default-constructed and added when there is none.
		template <typename T>
		T& getOrCreate()
		{
			if (T* existing = get<T>())
				return *existing;
			return *add(std::make_unique<T>());
		}

		/// Removes and destroys a component; false when it is not in the list.
		bool remove(const DataComponentBase* component);
		void clear();

		const std::vector<std::unique_ptr<DataComponentBase>>& components() const { return m_components; }
		std::vector<DataComponentBase*> getAll() const;
		size_t size() const { return m_components.size(); }
		bool empty() const { return m_components.empty(); }
		Data* parent() const { return m_parent; }

		/// Adds a copy of every component to `target` (merging as `add` does).
		void cloneInto(DataComponentList& target) const;

		/// Emitted after a component was appended or removed.
		Signal<> componentsChanged;

	private:
		Data* m_parent;
		std::vector<std::unique_ptr<DataComponentBase>> m_components;
	};

	/// Access to an owner's component of type T that creates it on first use, constructed with a
	/// pointer to the owner. Adds to the list of a constant owner too: components are attachments,
	/// not part of the owner's value.
	template <typename T, typename Owner>
	class LazyInstantiatedDataComponent
	{
	public:
		static T& get(const Owner& owner)
		{
			auto& list = owner.components();
			if (T* existing = list.template get<T>())
				return *existing;
			return *list.add(std::make_unique<T>(&owner));
		}

		/// Null only for a null owner.
		static T* get(const Owner* owner) { return owner ? &get(*owner) : nullptr; }
	};
}
