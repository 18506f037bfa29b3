// Process-wide OpenMP defaults for a machine shared with other processes. The OpenMP runtime reads
// its settings from the environment once, while it is initialised, and by default lets idle
// worker threads spin for milliseconds after every parallel pass: on a busy machine those threads
// take the cores that other processes (and this process's own late threads) need, and a
// computation of many short passes slows down many times over. This library's initialiser runs
// before the runtime's (the library depends on nothing but the C library and is loaded after the
// runtime) and shortens the spin unless the user chose a wait policy or spin count.

#include <cstdlib>

namespace
{
	/// About 0.1 ms of spinning: enough to bridge the gap between consecutive parallel passes of
	/// one computation, short enough that idle threads leave the cores to others.
	constexpr const char* kSpinCount = "10000";

	__attribute__((constructor)) void setOpenMpDefaults()
	{
		if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT"))
			setenv("GOMP_SPINCOUNT", kSpinCount, 0);
	}
}
