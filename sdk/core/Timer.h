#pragma once
// A stopwatch on the monotonic clock, started at construction.

#include <chrono>
#include <string>

namespace Quorvane
{
	class Timer
	{
	public:
		Timer();

		void reset();
		/// Milliseconds since construction or the last reset.
		double getPassedMs() const;
		/// Milliseconds since construction or the last reset, then restarts.
		double getPassedMsAndReset();
		/// The elapsed time for messages: "850 ms", "12.35 s" or "3 min 5.2 s".
		std::string passedTimeString() const;
		/// Formats a duration in milliseconds the way `passedTimeString` does.
		static std::string formatMs(double ms);

		/// Blocks the calling thread for `ms` milliseconds.
		static void sleep(int ms);

	private:
		std::chrono::steady_clock::time_point m_start;
	};
}
