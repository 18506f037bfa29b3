/*
 * Checks that an exception thrown inside an OpenMP loop reaches the thread that started the loop.
 * The body of each iteration goes through run, which has to hold the exception back because none
 * may leave a parallel region, and rethrow raises it once the region has ended. The table of cases
 * varies which iterations throw, the exception type and the team size. A shared atomic counter
 * records how many iterations ran.
 */
#include "sdk/core/ParallelExceptions.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

using namespace Quorvane;

namespace
{
	enum class ThrowingIterations
	{
		First,
		Last,
		Every,
		// Throws in the first iteration of the inner loop that belongs to outer iteration 0.
		NestedFirst
	};

	enum class ThrownException
	{
		RuntimeError,
		BadAlloc
	};

	struct ParallelExceptionsCase
	{
		const char* name;
		ThrowingIterations throwing;
		ThrownException thrown;
		int threads;
	};

	// The nested case splits this into two halves, so it must stay even. The message expected for
	// the last iteration, "iteration 63", also depends on it.
	constexpr int kParallelExceptionsIterations = 64;

	bool iterationThrows(ThrowingIterations throwing, int i)
	{
		switch (throwing)
		{
		case ThrowingIterations::First:
		case ThrowingIterations::NestedFirst:
			return i == 0;
		case ThrowingIterations::Last:
			return i == kParallelExceptionsIterations - 1;
		case ThrowingIterations::Every:
			return true;
		}
		// Reached only by a value outside the enumeration, as each named case returns above.
		return false;
	}

	void throwFromIteration(ThrownException thrown, int i)
	{
		if (thrown == ThrownException::BadAlloc)
			throw std::bad_alloc();
		throw std::runtime_error("iteration " + std::to_string(i));
	}

	/// One iteration of the loop under test; counts the iterations that ran.
	void parallelExceptionsIteration(const ParallelExceptionsCase& c, int i, std::atomic<int>& ran)
	{
		// Counted before the throw, so a failing iteration counts as run.
		ran.fetch_add(1);
		if (iterationThrows(c.throwing, i))
			throwFromIteration(c.thrown, i);
	}

	/// The loop under test: a real OpenMP loop over a team of `threads`, or, for the nested
	/// cases, such a loop run in each iteration of an outer one.
	void runParallelExceptionsLoop(const ParallelExceptionsCase& c, std::atomic<int>& ran)
	{
		// Declared outside the region so that the whole team shares one object and the calling
		// thread can ask it afterwards.
		ParallelExceptions exceptions;
		if (c.throwing != ThrowingIterations::NestedFirst)
		{
#pragma omp parallel for schedule(dynamic) num_threads(c.threads)
			for (int i = 0; i < kParallelExceptionsIterations; ++i)
				exceptions.run([&] { parallelExceptionsIteration(c, i, ran); });
		}
		else
		{
#pragma omp parallel for schedule(static) num_threads(c.threads)
			for (int outer = 0; outer < 2; ++outer)
				exceptions.run([&] {
					// Each outer iteration needs its own collector for its inner team. Its rethrow
					// then throws within the outer run, which hands the exception on to the outer
					// collector; without that step the failure would end at the inner level.
					ParallelExceptions inner;
#pragma omp parallel for schedule(static) num_threads(c.threads)
					// Both inner loops count i from 0 to 31. The offset outer * 64 / 2 turns that
					// into 0 to 31 and 32 to 63, so number 0, the failing one, occurs once.
					for (int i = 0; i < kParallelExceptionsIterations / 2; ++i)
						inner.run([&] { parallelExceptionsIteration(c, outer * kParallelExceptionsIterations / 2 + i, ran); });
					inner.rethrow();
				});
		}
		exceptions.rethrow();
	}
}

// Each case throws in some iterations of an OpenMP loop: the loop ends normally, and the first
// exception comes out once, on the calling thread, with its type and message. On one thread the
// iterations after the failing one do not run.
TEST(ParallelExceptions, FirstExceptionOfTheRegionLeavesItOnTheCallingThread)
{
	const ParallelExceptionsCase cases[] = {
		{"first iteration, runtime_error", ThrowingIterations::First, ThrownException::RuntimeError, 4},
		{"last iteration, runtime_error", ThrowingIterations::Last, ThrownException::RuntimeError, 4},
		{"every iteration, runtime_error", ThrowingIterations::Every, ThrownException::RuntimeError, 4},
		{"first iteration, bad_alloc", ThrowingIterations::First, ThrownException::BadAlloc, 4},
		{"last iteration, bad_alloc", ThrowingIterations::Last, ThrownException::BadAlloc, 4},
		{"every iteration, bad_alloc", ThrowingIterations::Every, ThrownException::BadAlloc, 4},
		{"nested region, runtime_error", ThrowingIterations::NestedFirst, ThrownException::RuntimeError, 2},
		{"nested region, bad_alloc", ThrowingIterations::NestedFirst, ThrownException::BadAlloc, 2},
		{"one thread, first iteration", ThrowingIterations::First, ThrownException::RuntimeError, 1},
		{"one thread, last iteration", ThrowingIterations::Last, ThrownException::BadAlloc, 1},
		{"one thread, every iteration", ThrowingIterations::Every, ThrownException::RuntimeError, 1},
	};
	const int previousLevels = omp_get_max_active_levels();
	// The inner loops of the nested cases get a team of their own only if two levels may be
	// active. The setting outlasts the test, so the old value is put back at the end.
	omp_set_max_active_levels(2);
	for (const ParallelExceptionsCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::atomic<int> ran{0};
		int caught = 0;
		std::string message;
		bool badAlloc = false;
		try
		{
			runParallelExceptionsLoop(c, ran);
		}
		catch (const std::bad_alloc&)
		{
			++caught;
			badAlloc = true;
		}
		catch (const std::runtime_error& e)
		{
			++caught;
			message = e.what();
		}
		// Zero would mean that the exception was lost on its way out of the loop.
		EXPECT_EQ(caught, 1);
		EXPECT_EQ(badAlloc, c.thrown == ThrownException::BadAlloc);
		if (c.thrown == ThrownException::RuntimeError)
		{
			const std::string expected = c.throwing == ThrowingIterations::Last ? "iteration 63" : "iteration 0";
			// When each iteration throws on a team, any thread may fail first, so only the start
			// of the message is certain. On one thread iteration 0 comes first.
			if (c.throwing == ThrowingIterations::Every && c.threads > 1)
			{
				EXPECT_EQ(message.rfind("iteration ", 0), 0u) << message;
			}
			else
			{
				EXPECT_EQ(message, expected);
			}
		}
		EXPECT_LE(ran.load(), kParallelExceptionsIterations);
		if (c.threads == 1 && c.throwing != ThrowingIterations::Last)
		{
			// An OpenMP loop cannot be left early, so it still steps through the other 63
			// iterations, but run must skip their bodies.
			EXPECT_EQ(ran.load(), 1);
		}
		if (c.throwing == ThrowingIterations::Last)
		{
			EXPECT_EQ(ran.load(), kParallelExceptionsIterations);
		}
	}
	omp_set_max_active_levels(previousLevels);
}

TEST(ParallelExceptions, RegionWithoutExceptionRunsEveryIterationAndThrowsNothing)
{
	ParallelExceptions exceptions;
	std::atomic<int> ran{0};
#pragma omp parallel for num_threads(4)
	for (int i = 0; i < kParallelExceptionsIterations; ++i)
		exceptions.run([&] { ran.fetch_add(1); });
	EXPECT_FALSE(exceptions.failed());
	// With nothing stored rethrow does nothing, so code can call it after a region without asking
	// failed first.
	EXPECT_NO_THROW(exceptions.rethrow());
	EXPECT_EQ(ran.load(), kParallelExceptionsIterations);
}
