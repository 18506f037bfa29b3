#pragma once
// The stack the OpenMP runtime gives each thread of its teams, as the user set it (OMP_STACKSIZE,
// or GOMP_STACKSIZE) and as kept while the library was loaded (see OpenMpStackSize.cpp).

#include <stdint.h>

extern "C"
{
	/// Bytes of the stack the user set for the OpenMP runtime's threads and the runtime takes;
	/// 0 when its threads get the C library's default stack (no such setting, one the runtime
	/// cannot read or ignores, or one dropped because the system cannot give it).
	uint64_t quorvaneOpenMpStackBytes();
}
