#pragma once
// Settings of the software graphics driver, made before it starts and only where the user has
// set none: its own lines stay off standard error, where a failure is one line of the host's.
// Its worker threads (LP_NUM_THREADS) are sized with the process's thread allowance
// (sdk/startup/ThreadAllowance.h).

namespace Quorvane::Host
{
	/// The EGL library logs fatal errors only (the host reports a missing context itself); the
	/// driver's shader cache is off where the driver could not make its folder, the user's own
	/// too (it would say so on every run, even a successful one), and the folder's older variable
	/// takes its current name (the older one is named deprecated on every run); and a change of
	/// its extensions (MESA_EXTENSION_OVERRIDE) is taken out, to be named in a warning.
	void prepareGraphicsDriver();
}
