#include "sdk/core/Flags.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Quorvane;

namespace
{
	enum class Attribute : std::uint32_t
	{
		None = 0,
		Interactive = 1,
		Hidden = 2,
		Gpu = 4,
		InteractiveGpu = 5
	};
	using Attributes = Flags<Attribute>;
}

TEST(Flags, SetTestAndClear)
{
	Attributes f;
	EXPECT_TRUE(f.isEmpty());
	EXPECT_TRUE(f.test(Attribute::None));
	f.set(Attribute::Interactive).set(Attribute::Gpu);
	EXPECT_EQ(f.bits(), 5u);
	EXPECT_TRUE(f.test(Attribute::InteractiveGpu));
	EXPECT_FALSE(f.test(Attribute::Hidden));
	EXPECT_FALSE(f.test(Attribute::None));
	f.clear(Attribute::Interactive);
	EXPECT_FALSE(f.test(Attribute::InteractiveGpu));
	EXPECT_TRUE(f.testAny(Attribute::InteractiveGpu));
	f.set(Attribute::Gpu, false);
	EXPECT_TRUE(f.isEmpty());
}

TEST(Flags, Operators)
{
	Attributes a{Attribute::Interactive, Attribute::Hidden};
	Attributes b = Attributes(Attribute::Hidden) | Attribute::Gpu;
	EXPECT_EQ((a | b).bits(), 7u);
	EXPECT_EQ(a & b, Attributes(Attribute::Hidden));
	EXPECT_EQ(Attributes::fromBits(3), a);
	a &= Attribute::Gpu;
	EXPECT_TRUE(a.isEmpty());
}
