#pragma once
// Whether memory of a given kind can be had now, learnt the only sure way: a mapping of it is made
// and released at once. A limit on the address space or on writable memory, the system's
// overcommit rules and the room left all decide, and each counts a mapping by its protection and
// flags. Serves the start-up (a thread stack of the user's size) and the platform core (room in
// the address space or in writable memory, as the GL driver needs before it starts).

#include <stdint.h>

extern "C"
{
	/// Whether a private anonymous mapping of `bytes` with `protection` (PROT_…) and the extra
	/// `flags` (MAP_STACK, MAP_NORESERVE, …) can be made now. Nothing stays mapped.
	bool quorvaneMappingCanBeMade(uint64_t bytes, int protection, int flags);
}
