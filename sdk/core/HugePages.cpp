/*
 * Allocates large buffers on huge-page boundaries and passes their whole huge pages to the kernel
 * as advice.
 */
#include "sdk/core/HugePages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Quorvane
{
	void adviseHugePages(void* data, size_t bytes)
	{
#if defined(MADV_HUGEPAGE)
		constexpr uintptr_t huge = uintptr_t(kHugePageBytes);
		const uintptr_t address = reinterpret_cast<uintptr_t>(data);
		// Start rounds up and end rounds down, so neighbouring memory is not advised: 8 MiB at
		// address 3 MiB gives 4 to 10 MiB.
		const uintptr_t begin = (address + huge - 1) & ~(huge - 1);
		const uintptr_t end = (address + bytes) & ~(huge - 1);
		if (data && end >= begin + 2 * huge)
			madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
		(void)data;
		(void)bytes;
#endif
	}

	std::unique_ptr<void, void (*)(void*)> allocateLargeBuffer(size_t bytes)
	{
		// malloc(0) may return null, which callers would take for exhausted memory.
		if (bytes < 2 * kHugePageBytes)
			return {std::malloc(std::max<size_t>(bytes, 1)), std::free};
		// aligned_alloc wants a multiple of the alignment: 5 MiB becomes 6 MiB.
		const size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
		void* data = std::aligned_alloc(kHugePageBytes, rounded);
		// Advice only: without huge pages the buffer keeps ordinary ones.
		adviseHugePages(data, rounded);
		return {data, std::free};
	}
}
