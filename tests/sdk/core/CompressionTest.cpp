/*
 * Checks zstd compression through both the free functions and a reusable Context. The helpers
 * build repeatable inputs, one that packs very well and one that hardly packs, and compress them
 * into a buffer trimmed to the written size. The packed bytes then go to the allocating
 * decompressors, which answer a failure with an empty buffer, and to decompressTo, which answers
 * it with false. A failed compression shows as a size of zero.
 */
#include "sdk/core/Compression.h"
#include "sdk/core/Log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Quorvane;
namespace zstd = Quorvane::Compression::zstd;

namespace
{
	std::vector<std::uint8_t> repetitiveBytes(size_t n)
	{
		std::vector<std::uint8_t> bytes(n);
		// Each value repeats seven times and the pattern restarts after 35 bytes: i = 6 gives 0, i
		// = 34 gives 34 / 7 % 5 = 4, and i = 35 gives 0 again.
		for (size_t i = 0; i < n; ++i)
			bytes[i] = static_cast<std::uint8_t>((i / 7) % 5);
		return bytes;
	}

	std::vector<std::uint8_t> randomBytes(size_t n, unsigned seed = 1)
	{
		std::mt19937 rng(seed);
		std::vector<std::uint8_t> bytes(n);
		for (auto& b : bytes)
			b = static_cast<std::uint8_t>(rng());
		return bytes;
	}

	ByteBuffer compress(const std::vector<std::uint8_t>& input)
	{
		zstd::Context context;
		// The packed size is known only afterwards, so the worst case is reserved first and the
		// copy below drops the unused tail.
		ByteBuffer out(zstd::getMaxCompressedSize(input.size()));
		size_t n = context.compressTo({input.data(), input.size()}, out.mutableView(), 1);
		EXPECT_GT(n, 0u);
		return ByteBuffer::copyFrom(out.data(), n);
	}

	ByteBufferView viewOf(const std::vector<std::uint8_t>& v)
	{
		return {v.data(), v.size()};
	}
}

TEST(Compression, RoundTripRestoresTheBytes)
{
	for (const auto& input : {repetitiveBytes(100000), randomBytes(5000), std::vector<std::uint8_t>{42}})
	{
		ByteBuffer packed = compress(input);
		EXPECT_LE(packed.size(), zstd::getMaxCompressedSize(input.size()));

		EXPECT_EQ(zstd::decompress(packed), viewOf(input));

		zstd::Context context;
		ByteBuffer exact(input.size());
		EXPECT_TRUE(context.decompressTo(packed, exact.mutableView()));
		EXPECT_EQ(exact, viewOf(input));
		EXPECT_EQ(context.decompress(packed), viewOf(input));
	}
	EXPECT_LT(compress(repetitiveBytes(100000)).size(), 10000u);
}

TEST(Compression, TooSmallDestinationGivesZero)
{
	auto input = randomBytes(4096);
	zstd::Context context;
	// Random bytes hardly compress, so half the input size, 2048 bytes, cannot hold the result.
	ByteBuffer small(input.size() / 2);
	EXPECT_EQ(context.compressTo(viewOf(input), small.mutableView(), 1), 0u);
	EXPECT_EQ(context.compressTo(viewOf(input), ByteBufferMutableView(), 1), 0u);
	// The context stays usable after a failure.
	ByteBuffer enough(zstd::getMaxCompressedSize(input.size()));
	EXPECT_GT(context.compressTo(viewOf(input), enough.mutableView(), 1), 0u);
}

TEST(Compression, DecompressToNeedsTheExactSize)
{
	auto input = repetitiveBytes(1000);
	ByteBuffer packed = compress(input);
	zstd::Context context;
	ByteBuffer shorter(999);
	ByteBuffer longer(1001);
	EXPECT_FALSE(context.decompressTo(packed, shorter.mutableView()));
	EXPECT_FALSE(context.decompressTo(packed, longer.mutableView()));
	ByteBuffer exact(1000);
	EXPECT_TRUE(context.decompressTo(packed, exact.mutableView()));
}

TEST(Compression, DamagedInputIsRefused)
{
	auto input = randomBytes(3000, 7);
	ByteBuffer packed = compress(input);
	zstd::Context context;

	std::vector<std::vector<std::uint8_t>> damaged;
	for (size_t position : {size_t(0), size_t(6), packed.size() / 2, packed.size() - 1})
	{
		std::vector<std::uint8_t> bytes(packed.data(), packed.data() + packed.size());
		// XOR with 0x20 flips one bit, so the byte is certain to differ. Each pass starts from a
		// new copy, which keeps the damage to one position per entry.
		bytes[position] ^= 0x20;
		damaged.push_back(bytes);
	}
	damaged.emplace_back(packed.data(), packed.data() + packed.size() - 10); // truncated
	damaged.push_back(randomBytes(200, 3));									 // not zstd at all
	damaged.emplace_back();													 // nothing

	for (size_t i = 0; i < damaged.size(); ++i)
	{
		SCOPED_TRACE(i);
		Log::Capture capture(Log::Warning);
		EXPECT_TRUE(zstd::decompress(viewOf(damaged[i])).isEmpty());
		// Of the seven entries only the last, empty one must give an empty result without a
		// warning.
		EXPECT_EQ(capture.contains("Cannot decompress", Log::Warning), !damaged[i].empty());
		ByteBuffer out(input.size());
		EXPECT_FALSE(context.decompressTo(viewOf(damaged[i]), out.mutableView()));
	}
}

TEST(Compression, EmptyInputRoundTrips)
{
	zstd::Context context;
	ByteBuffer out(zstd::getMaxCompressedSize(0));
	size_t n = context.compressTo(ByteBufferView(), out.mutableView(), 1);
	ASSERT_GT(n, 0u);
	ByteBufferMutableView nothing;
	// Empty data still packs to a frame of n > 0 bytes. Only decompressTo can tell success from
	// failure here, because decompress gives an empty buffer in both cases.
	EXPECT_TRUE(context.decompressTo({out.data(), n}, nothing));
	EXPECT_TRUE(context.decompress({out.data(), n}).isEmpty());
}
