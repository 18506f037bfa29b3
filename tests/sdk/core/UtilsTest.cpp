/*
 * Checks that a scope guard runs its action once on normal exit and on unwinding but not after
 * dismissal, that a type derived from NotCopyable loses copying, and that ids made on several
 * threads are distinct while a copied id equals its source.
 */
#include "sdk/core/UniqueId.h"
#include "sdk/core/Utils.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Quorvane;

TEST(Utils, ScopeGuardRunsOnExitAndUnwindingUnlessDismissed)
{
	int runs = 0;
	{
		Utils::ScopeGuard guard([&] { ++runs; });
	}
	EXPECT_EQ(runs, 1);
	try
	{
		Utils::ScopeGuard guard([&] { ++runs; });
		throw std::runtime_error("leave");
	}
	catch (const std::runtime_error&)
	{
	}
	EXPECT_EQ(runs, 2);
	{
		Utils::ScopeGuard guard([&] { ++runs; });
		guard.dismiss();
	}
	EXPECT_EQ(runs, 2);
}

TEST(Utils, NotCopyableForbidsCopies)
{
	struct Owner : Utils::NotCopyable
	{
	};
	static_assert(!std::is_copy_constructible_v<Owner>);
	static_assert(!std::is_copy_assignable_v<Owner>);
}

TEST(UniqueIdConcurrency, IdsFromManyThreadsNeverRepeat)
{
	constexpr int threads = 8;
	constexpr int perThread = 2000;
	std::vector<std::vector<UniqueId>> made(threads);
	std::vector<std::thread> workers;
	// Each worker appends only to its own inner vector, and the outer one is sized beforehand, so
	// no lock is needed.
	for (int t = 0; t < threads; ++t)
		workers.emplace_back([&made, t] {
			for (int i = 0; i < perThread; ++i)
				made[t].emplace_back();
		});
	for (auto& w : workers)
		w.join();
	std::set<std::uint64_t> values;
	for (const auto& ids : made)
		for (const auto& id : ids)
			values.insert(id.value());
	EXPECT_EQ(values.size(), size_t(threads * perThread));

	UniqueId a;
	UniqueId copy = a;
	EXPECT_EQ(copy, a);
	EXPECT_NE(UniqueId(), a);
}
