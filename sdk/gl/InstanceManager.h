#pragma once
// Shared GL helper objects (pipelines, programs) created once per context on first lookup and
// kept until the context ends. Each thread's context has its own set, so lookups need no lock.

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace Quorvane::GL
{
	class InstanceManagerBase
	{
	public:
		using Store = std::unordered_map<std::type_index, std::shared_ptr<void>>;

		/// The instance of `type` of the calling thread's context, made by `create` when there is
		/// none yet. Null when no context can be had or `create` gives nothing.
		static void* lookup(std::type_index type, const std::function<std::shared_ptr<void>()>& create);

	private:
		static Store* threadStore();
	};

	template <typename T>
	class InstanceManager : public InstanceManagerBase
	{
	public:
		/// The default factory: a default-constructed T.
		static std::shared_ptr<void> createFunc() { return std::make_shared<T>(); }

		static T* lookup(const std::function<std::shared_ptr<void>()>& create = &createFunc)
		{
			return static_cast<T*>(InstanceManagerBase::lookup(std::type_index(typeid(T)), create));
		}
	};
}
