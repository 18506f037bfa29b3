/*
 * Stops the process at most once: an atomic exchange lets a single thread raise the signal.
 */
#include "sdk/lib/io/HoldPoint.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace Quorvane
{
	void holdIfAsked(std::string_view moment)
	{
		static const char* const asked = std::getenv("QUORVANE_HOLD_AT");
		static std::atomic<bool> held = false;
		if (asked && moment == asked && !held.exchange(true))
			std::raise(SIGSTOP);
	}
}
