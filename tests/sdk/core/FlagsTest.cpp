/*
 * Checks the bit arithmetic of Flags over an enumeration with a zero value, single bits and one
 * combined value.
 */
#include "sdk/core/Flags.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Quorvane;

namespace
{
	enum class SampleFlag : std::uint32_t
	{
		None = 0,
		Interactive = 1,
		Hidden = 2,
		Gpu = 4,
		// Equals Interactive | Gpu, 1 | 4 = 5. It separates test, which needs both bits, from
		// testAny, which needs one.
		InteractiveGpu = 5
	};
	using SampleFlags = Flags<SampleFlag>;
}

TEST(Flags, SetTestAndClear)
{
	SampleFlags f;
	EXPECT_TRUE(f.isEmpty());
	// Testing for None asks whether no bit is set: true here, false once the bits are 5.
	EXPECT_TRUE(f.test(SampleFlag::None));
	f.set(SampleFlag::Interactive).set(SampleFlag::Gpu);
	EXPECT_EQ(f.bits(), 5u);
	EXPECT_TRUE(f.test(SampleFlag::InteractiveGpu));
	EXPECT_FALSE(f.test(SampleFlag::Hidden));
	EXPECT_FALSE(f.test(SampleFlag::None));
	f.clear(SampleFlag::Interactive);
	EXPECT_FALSE(f.test(SampleFlag::InteractiveGpu));
	EXPECT_TRUE(f.testAny(SampleFlag::InteractiveGpu));
	f.set(SampleFlag::Gpu, false);
	EXPECT_TRUE(f.isEmpty());
}

TEST(Flags, Operators)
{
	SampleFlags a{SampleFlag::Interactive, SampleFlag::Hidden};
	// Here b is 2 | 4 = 6, so with a = 3 the union is 7 and the intersection 2.
	SampleFlags b = SampleFlags(SampleFlag::Hidden) | SampleFlag::Gpu;
	EXPECT_EQ((a | b).bits(), 7u);
	EXPECT_EQ(a & b, SampleFlags(SampleFlag::Hidden));
	EXPECT_EQ(SampleFlags::fromBits(3), a);
	a &= SampleFlag::Gpu;
	EXPECT_TRUE(a.isEmpty());
}
