#pragma once
// Settings of the software graphics driver, made before it starts and only where the user has
// set none: its own lines stay off standard error, where a failure is one line of the host's,
// and it starts no more threads than the process may have.

namespace Quorvane::Host
{
	/// The EGL library logs fatal errors only (the host reports a missing context itself); the
	/// driver's shader cache is off where the driver could not make its folder, the user's own
	/// too (it would say so on every run, even a successful one), and the folder's older variable
	/// takes its current name (the older one is named deprecated on every run); and the driver's
	/// worker threads (the user's LP_NUM_THREADS, else one per processor) are lowered to those
	/// that can start (under a limit on the user's processes it would otherwise wait for ever for
	/// the ones that failed to start), and to none when the address space is limited (their
	/// stacks and heaps would run out of it in the middle of a render).
	void prepareGraphicsDriver();
}
