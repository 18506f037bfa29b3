/*
 * Answers by mapping the memory and unmapping it.
 */
#include "sdk/startup/MappingProbe.h"

#include <stdint.h>

#include <sys/mman.h>

extern "C" bool quorvaneMappingCanBeMade(uint64_t bytes, int protection, int flags)
{
	// With a 32-bit size_t, the cast below would truncate larger counts.
	if (bytes > SIZE_MAX)
		return false;
	void* region = mmap(nullptr, size_t(bytes), protection, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
	if (region == MAP_FAILED)
		return false;
	munmap(region, size_t(bytes));
	return true;
}
