#pragma once
// How large an array must be before a pass over it is split over threads.

namespace Quorvane
{
	/// Below this many elements a parallel pass costs more in thread start-up and barriers than it saves.
	constexpr long long kParallelElements = 50000;
}
