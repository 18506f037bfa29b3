#pragma once
// Creates data components by their text id, for readers that restore components from files and
// for plug-ins that bring their own component types.

#include "sdk/lib/data/DataComponentBase.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvane
{
	class DataComponentFactory
	{
	public:
		using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

		/// The process-wide factory.
		static DataComponentFactory& instance();

		/// Registers a creator; false (and the old one kept) when the id is taken or empty, or the creator empty.
		bool registerComponent(const std::string& id, Creator creator);
		bool unregisterComponent(const std::string& id);
		bool isRegistered(const std::string& id) const;
		/// A new component of the id; null for an unknown id or a creator that fails or throws.
		std::unique_ptr<DataComponentBase> create(const std::string& id) const;
		std::vector<std::string> ids() const;

	private:
		mutable std::mutex m_mutex;
		std::map<std::string, Creator> m_creators;
	};
}
