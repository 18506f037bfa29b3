/*
 * Maps text ids to creator functions and builds components from them on demand. One mutex guards
 * the map in every method that touches it, so registration and creation may run on different
 * threads. Failures come back as false or null, and a creator's exception ends here as a log
 * entry.
 */
#include "sdk/lib/data/DataComponentFactory.h"

#include "sdk/core/Log.h"

namespace Quorvane
{
	DataComponentFactory& DataComponentFactory::instance()
	{
		static DataComponentFactory factory;
		return factory;
	}

	bool DataComponentFactory::registerComponent(const std::string& id, Creator creator)
	{
		if (id.empty() || !creator)
			return false;
		std::lock_guard lock(m_mutex);
		// The emplace leaves an existing entry alone, so the first creator registered under an id
		// stays until it is unregistered.
		if (!m_creators.emplace(id, std::move(creator)).second)
		{
			QV_LOG(Log::Warning, "DataComponentFactory", "Data component \"" + id + "\" is already registered");
			return false;
		}
		return true;
	}

	bool DataComponentFactory::unregisterComponent(const std::string& id)
	{
		std::lock_guard lock(m_mutex);
		return m_creators.erase(id) > 0;
	}

	bool DataComponentFactory::isRegistered(const std::string& id) const
	{
		std::lock_guard lock(m_mutex);
		return m_creators.count(id) > 0;
	}

	std::unique_ptr<DataComponentBase> DataComponentFactory::create(const std::string& id) const
	{
		// The creator is copied under the lock but called after its release, so it may use the
		// factory itself without deadlocking on the non-recursive mutex.
		Creator creator;
		{
			std::lock_guard lock(m_mutex);
			auto it = m_creators.find(id);
			if (it == m_creators.end())
				return nullptr;
			creator = it->second;
		}
		try
		{
			return creator();
		}
		catch (const std::exception& e)
		{
			QV_LOG(Log::Error, "DataComponentFactory", "Cannot create data component \"" + id + "\": " + e.what());
		}
		catch (...)
		{
			QV_LOG(Log::Error, "DataComponentFactory", "Cannot create data component \"" + id + "\"");
		}
		return nullptr;
	}

	std::vector<std::string> DataComponentFactory::ids() const
	{
		std::lock_guard lock(m_mutex);
		std::vector<std::string> result;
		// The map is sorted by key, so the ids come out in ascending order, not in order of
		// registration.
		for (const auto& [id, creator] : m_creators)
			result.push_back(id);
		return result;
	}
}
