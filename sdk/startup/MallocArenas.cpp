// The C library's memory arenas under a limit on the address space (`ulimit -v`, `prlimit --as`).
// Every thread that allocates gets an arena of its own, up to eight a core, and each arena
// reserves 64 MiB of address space however little it holds. Under a limit of a few hundred MiB
// the arenas of a handful of threads take the room that the run's data, the next thread's stack
// and the OpenMP runtime's workers need: the runtime then ends the process when a team's thread
// finds no room for its stack, and a library that allocates while it works may fail at random,
// depending on where the arenas were placed. Under such a limit the arenas are capped before any
// other thread starts: one (the main arena, which grows in place) and one more per GiB of the
// limit. A cap the user set (MALLOC_ARENA_MAX, or the arena tunable) is left as it is.

#include "sdk/startup/ProcessLimits.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace
{
	/// Whether the user chose the number of arenas.
	bool userChoseArenas()
	{
		if (std::getenv("MALLOC_ARENA_MAX"))
			return true;
		const char* tunables = std::getenv("GLIBC_TUNABLES");
		return tunables && std::strstr(tunables, "glibc.malloc.arena_max");
	}

	__attribute__((constructor)) void capArenasUnderAddressLimit()
	{
		rlim_t addressSpace = 0;
		if (!quorvaneLimited(RLIMIT_AS, &addressSpace) || userChoseArenas())
			return;
		const unsigned long long gibibytes = (unsigned long long)addressSpace >> 30;
		mallopt(M_ARENA_MAX, 1 + int(gibibytes < 1024 ? gibibytes : 1024));
	}
}
