/*
 * Measures elapsed time from a stored starting point and turns durations into text whose unit
 * grows with their size.
 */
#include "sdk/core/Timer.h"

#include <fmt/format.h>

#include <cmath>
#include <thread>

namespace Quorvane
{
	Timer::Timer()
		: m_start(std::chrono::steady_clock::now())
	{
	}

	void Timer::reset()
	{
		m_start = std::chrono::steady_clock::now();
	}

	double Timer::getPassedMs() const
	{
		return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
	}

	double Timer::getPassedMsAndReset()
	{
		// One clock reading serves as both the end and the new start, so consecutive laps leave no
		// gap.
		auto now = std::chrono::steady_clock::now();
		double ms = std::chrono::duration<double, std::milli>(now - m_start).count();
		m_start = now;
		return ms;
	}

	std::string Timer::passedTimeString() const
	{
		return formatMs(getPassedMs());
	}

	std::string Timer::formatMs(double ms)
	{
		if (ms < 1000.0)
			return fmt::format("{:.0f} ms", ms);
		if (ms < 60000.0)
			return fmt::format("{:.2f} s", ms / 1000.0);
		// 185200 ms gives 3 whole minutes, and the remaining 5200 ms print as "5.2 s".
		double minutes = std::floor(ms / 60000.0);
		return fmt::format("{:.0f} min {:.1f} s", minutes, (ms - minutes * 60000.0) / 1000.0);
	}

	void Timer::sleep(int ms)
	{
		if (ms > 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(ms));
	}
}
