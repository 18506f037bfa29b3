#pragma once
// The C library's memory arenas, capped while the library is loaded when the address space is
// limited (see MallocArenas.cpp).

extern "C"
{
	/// The number of arenas the C library may create, as capped under an address-space limit;
	/// 0 when no cap was set here (no such limit, or the user chose the number).
	int quorvaneMallocArenaCap();
}
