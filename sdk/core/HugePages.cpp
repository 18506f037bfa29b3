#include "sdk/core/HugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Quorvane
{
	void adviseHugePages(void* data, size_t bytes)
	{
#if defined(MADV_HUGEPAGE)
		constexpr uintptr_t huge = uintptr_t(2) << 20;
		const uintptr_t address = reinterpret_cast<uintptr_t>(data);
		const uintptr_t begin = (address + huge - 1) & ~(huge - 1);
		const uintptr_t end = (address + bytes) & ~(huge - 1);
		if (data && end >= begin + 2 * huge)
			madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
		(void)data;
		(void)bytes;
#endif
	}
}
