#pragma once
// The end of the process while the libraries it links start, before main: an exception that a
// library lets escape its static initialiser (under an address-space limit, a dictionary a
// library builds can find no memory) would end the process by abort with the C++ runtime's own
// lines. From the process's first instant until main takes over, such an end is the host's one
// line and exit status 1 instead.

namespace Quorvane::Host
{
	/// Gives the end by an escaped exception back to the C++ runtime: main calls it first.
	void endStartUpTermination();
}
