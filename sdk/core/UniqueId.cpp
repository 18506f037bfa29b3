/*
 * Numbers ids from 1 upwards, one atomic increment per default construction.
 */
#include "sdk/core/UniqueId.h"

#include <atomic>

namespace Quorvane
{
	namespace
	{
		std::atomic<std::uint64_t> g_nextId{1};
	}

	UniqueId::UniqueId()
		: m_value(g_nextId.fetch_add(1, std::memory_order_relaxed))
	{
	}
}
