#include "sdk/core/HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

using namespace Quorvane;

TEST(HugePages, AdviceKeepsContentsAndAcceptsAnyRegion)
{
	// 9 MiB of known values, advised at an odd offset and length: only advice, nothing changes.
	std::vector<uint32_t> values(9u << 18);
	std::iota(values.begin(), values.end(), 7u);
	adviseHugePages(reinterpret_cast<char*>(values.data()) + 3, values.size() * sizeof(uint32_t) - 5);
	for (size_t i = 0; i < values.size(); ++i)
		ASSERT_EQ(values[i], uint32_t(i + 7)) << i;

	// Regions without a whole pair of huge pages, and no region at all, are left alone.
	adviseHugePages(values.data(), 4096);
	adviseHugePages(nullptr, 1u << 30);
	adviseHugePages(values.data(), 0);
	EXPECT_EQ(values.front(), 7u);

	// Memory advised before its first write is used as usual.
	std::vector<float> fresh;
	fresh.reserve(1u << 21);
	adviseHugePages(fresh.data(), fresh.capacity() * sizeof(float));
	fresh.assign(1u << 21, 0.5f);
	EXPECT_EQ(std::accumulate(fresh.begin(), fresh.end(), 0.0), double(1u << 20));
}
