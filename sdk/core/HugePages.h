#pragma once
// Large arrays that are filled once and then swept many times (sparse matrices and vectors of
// a whole volume) are cheaper to set up on huge pages: one page fault per 2 MiB instead of one
// per 4 KiB.

#include <cstddef>
#include <memory>

namespace Quorvane
{
	/// The size of the huge pages the advice asks for.
	inline constexpr size_t kHugePageBytes = size_t(2) << 20;

	/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages.
	/// Only advice: call it before the memory is first written; regions shorter than two huge
	/// pages and systems without the advice are left alone.
	void adviseHugePages(void* data, size_t bytes);

	/// A buffer of `bytes` bytes released with std::free; one of two huge pages or more is aligned
	/// to them and advised onto them. Null when memory runs out.
	std::unique_ptr<void, void (*)(void*)> allocateLargeBuffer(size_t bytes);
}
