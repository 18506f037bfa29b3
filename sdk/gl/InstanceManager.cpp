/*
 * Finds or creates the one shared object of a type in the calling thread's store; a failed
 * creation stores nothing, so the next lookup tries again.
 */
#include "sdk/gl/InstanceManager.h"

#include "sdk/gl/Context.h"

namespace Quorvane::GL
{
	void* InstanceManagerBase::lookup(std::type_index type, const std::function<std::shared_ptr<void>()>& create)
	{
		Store* store = threadStore();
		if (!store || !Context::ensureCurrent())
			return nullptr;
		auto it = store->find(type);
		if (it == store->end())
		{
			std::shared_ptr<void> instance = create ? create() : nullptr;
			if (!instance)
				return nullptr;
			it = store->emplace(type, std::move(instance)).first;
		}
		return it->second.get();
	}
}
