/*
 * Keeps a data item's attached components, merging by kind instead of storing duplicates. An added
 * component either hands its value to the one already present or is given the parent, appended and
 * announced, in that order. Since the list owns components through unique pointers, the raw
 * pointers it returns survive growth of the vector and end when the component is removed.
 */
#include "sdk/lib/data/DataComponentList.h"

#include <algorithm>
#include <string_view>

namespace Quorvane
{
	namespace
	{
		// Components defined in a scripting language share one class and differ by id.
		bool isScripted(const DataComponentBase& c)
		{
			// The match is on the class name inside the runtime type name, so renaming that class
			// would make all scripted components merge as one kind.
			return std::string_view(typeid(c).name()).find("PyDataComponent") != std::string_view::npos;
		}

		bool sameKind(const DataComponentBase& existing, const DataComponentBase& added, bool addedIsScripted)
		{
			// Testing only the added component is enough: equal types mean that the existing one
			// is scripted too.
			if (addedIsScripted)
				return typeid(existing) == typeid(added) && existing.id() == added.id();
			return typeid(existing) == typeid(added);
		}
	}

	DataComponentList::DataComponentList(Data* parent)
		: m_parent(parent)
	{
	}

	DataComponentList::~DataComponentList() = default;

	DataComponentBase* DataComponentList::add(std::unique_ptr<DataComponentBase> component)
	{
		if (!component)
			return nullptr;
		const bool scripted = isScripted(*component);
		for (const auto& existing : m_components)
		{
			if (sameKind(*existing, *component, scripted))
			{
				existing->assign(*component);
				return existing.get();
			}
		}
		// The parent is set before the signal, so listeners find the component fully attached.
		if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(component.get()))
			withParent->setParentData(m_parent);
		m_components.push_back(std::move(component));
		DataComponentBase* added = m_components.back().get();
		componentsChanged.emitSignal();
		return added;
	}

	bool DataComponentList::remove(const DataComponentBase* component)
	{
		auto it = std::find_if(m_components.begin(), m_components.end(),
							   [component](const auto& c) { return c.get() == component; });
		if (it == m_components.end())
			return false;
		// The component is destroyed here, before the signal, so listeners must not use pointers
		// to it any more.
		m_components.erase(it);
		componentsChanged.emitSignal();
		return true;
	}

	void DataComponentList::clear()
	{
		if (m_components.empty())
			return;
		m_components.clear();
		componentsChanged.emitSignal();
	}

	std::vector<DataComponentBase*> DataComponentList::getAll() const
	{
		std::vector<DataComponentBase*> result;
		result.reserve(m_components.size());
		for (const auto& c : m_components)
			result.push_back(c.get());
		return result;
	}

	void DataComponentList::cloneInto(DataComponentList& target) const
	{
		for (const auto& c : m_components)
			target.add(c->clone());
	}
}
