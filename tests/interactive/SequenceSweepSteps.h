#pragma once
// The step count of a long random sequence sweep, from the environment variable
// QUORVANE_SEQUENCE_SWEEP_STEPS. The sweeps are disabled tests, outside the suite's run: they are
// started by hand with --gtest_also_run_disabled_tests and that variable set, for as long as one
// wants to look; the suite runs each sequence model at a fixed length and fixed seeds.

#include <cstdlib>
#include <optional>
#include <string>

namespace SequenceSweep
{
	inline std::optional<long long> steps()
	{
		const char* value = std::getenv("QUORVANE_SEQUENCE_SWEEP_STEPS");
		if (!value || !*value)
			return std::nullopt;
		char* end = nullptr;
		const long long n = std::strtoll(value, &end, 10);
		if (*end != '\0' || n <= 0)
			return std::nullopt;
		return n;
	}

	/// The first random seed of a sweep, from QUORVANE_SEQUENCE_SWEEP_SEED (default `fallback`):
	/// sweeps started with seeds far apart run side by side on other sequences.
	inline unsigned firstSeed(unsigned fallback)
	{
		const char* value = std::getenv("QUORVANE_SEQUENCE_SWEEP_SEED");
		if (!value || !*value)
			return fallback;
		char* end = nullptr;
		const unsigned long seed = std::strtoul(value, &end, 10);
		return *end == '\0' ? unsigned(seed) : fallback;
	}

	inline const char* skipReason()
	{
		return "a long sweep: set QUORVANE_SEQUENCE_SWEEP_STEPS to the number of random steps to run";
	}
}
