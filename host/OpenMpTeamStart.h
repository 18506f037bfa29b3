#pragma once
// The OpenMP team of the host's first thread, started before the run takes its memory.

namespace Quorvane::Host
{
	/// Under an address-space limit (`ulimit -v`) starts the OpenMP team of the calling thread
	/// now, at the size whose threads can start, and keeps its later teams to that size. The
	/// runtime ends the process with a line of its own when a team's thread finds no room for its
	/// stack; started here, before the toolkit, the plug-ins and the run take the room, the threads
	/// wait in the runtime's pool and every later team reuses them, so that a run short of memory
	/// fails with the host's line instead. Without such a limit nothing is done.
	void startOpenMpTeamUnderAddressSpaceLimit();
}
