/*
 * Checks the stream format, the change signals and the element access of a one-dimensional tensor.
 * A stream is an 8-byte count followed by 8-byte doubles, low byte first; bytes and countBytes
 * build such streams without using Tensor. fill and contents go through Access and ConstAccess,
 * the first of which announces its writes when it is destroyed.
 */
#include "sdk/core/Log.h"
#include "sdk/lib/data/Tensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace Quorvane;

namespace
{
	// Takes ints because values such as 0xf0 would be a narrowing error in a list of signed chars.
	std::string bytes(std::initializer_list<int> values)
	{
		std::string s;
		for (int v : values)
			s.push_back(char(v));
		return s;
	}

	std::string countBytes(uint64_t count)
	{
		std::string s(8, '\0');
		// Shifting takes the low byte first whatever the byte order of the machine: 3 becomes 03
		// followed by seven zero bytes.
		for (int i = 0; i < 8; ++i)
			s[size_t(i)] = char((count >> (8 * i)) & 0xff);
		return s;
	}

	void fill(Tensor<1>& t, std::initializer_list<double> values)
	{
		t.resize(values.size());
		// The signal for these writes comes when access goes out of scope, so listeners connected
		// after fill() do not count it.
		Tensor<1>::Access access(&t);
		size_t i = 0;
		for (double v : values)
			access[i++] = v;
	}

	std::vector<double> contents(const Tensor<1>& t)
	{
		Tensor<1>::ConstAccess access(&t);
		return std::vector<double>(access.data(), access.data() + access.size());
	}
}

TEST(Tensor, SerialisesCountAndElementsLittleEndian)
{
	Tensor<1> t;
	fill(t, {1.0, -2.0, 0.5});
	std::ostringstream out;
	ASSERT_TRUE(t.serialize(out));
	// As IEEE 754 doubles, 1.0 is 0x3FF0000000000000, −2.0 is 0xC000000000000000 and 0.5 is
	// 0x3FE0000000000000; reversed, each ends in its two telling bytes. The total is 8 + 3 · 8 =
	// 32 bytes.
	const std::string expected = countBytes(3) + bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}) +
								 bytes({0, 0, 0, 0, 0, 0, 0, 0xc0}) + bytes({0, 0, 0, 0, 0, 0, 0xe0, 0x3f});
	EXPECT_EQ(out.str(), expected);
	EXPECT_EQ(out.str().size(), 32u);

	Tensor<1> back;
	std::istringstream in(out.str());
	EXPECT_TRUE(back.deserialize(in));
	EXPECT_EQ(contents(back), (std::vector<double>{1.0, -2.0, 0.5}));
}

TEST(Tensor, EmptyTensorRoundTripsAsEightZeroBytesAndReadsAsFalse)
{
	Tensor<1> empty;
	std::ostringstream out;
	ASSERT_TRUE(empty.serialize(out));
	EXPECT_EQ(out.str(), countBytes(0));

	Tensor<1> t;
	fill(t, {4.0, 5.0});
	int changes = 0;
	t.dataChanged.connect([&](const Data*) { ++changes; });
	std::istringstream in(out.str());
	// False here does not mean that nothing happened: the tensor is emptied and signals once,
	// unlike with the malformed streams below.
	EXPECT_FALSE(t.deserialize(in));
	EXPECT_EQ(t.count(), 0u);
	EXPECT_EQ(t.bufferSize(), 0u);
	EXPECT_EQ(changes, 1);
}

TEST(Tensor, MalformedStreamsAreRefusedAndLeaveTheTensorUnchanged)
{
	const std::string twoValues = std::string(16, '\x01');
	// A count of 2^62 times 8 bytes wraps round to 0 in 64 bits, so a check that multiplies first
	// would let it pass.
	const std::string cases[] = {
		"",											 // no count
		bytes({5, 0, 0}),							 // truncated count
		countBytes(5) + twoValues,					 // fewer elements than the count says
		countBytes(uint64_t(1) << 62) + twoValues,	 // forged huge count
		countBytes(~uint64_t(0)) + twoValues,		 // count beyond any buffer
		countBytes(2) + std::string(15, '\x01'),	 // last element cut short
	};
	Log::Capture capture(Log::Error);
	for (const std::string& stream : cases)
	{
		Tensor<1> t;
		fill(t, {7.0, 8.0});
		int changes = 0;
		t.dataChanged.connect([&](const Data*) { ++changes; });
		std::istringstream in(stream);
		EXPECT_FALSE(t.deserialize(in)) << stream.size();
		EXPECT_EQ(contents(t), (std::vector<double>{7.0, 8.0})) << stream.size();
		EXPECT_EQ(changes, 0);
	}
	// One logged error for each refused stream.
	EXPECT_EQ(capture.messages().size(), std::size(cases));
}

TEST(Tensor, StreamsInABadStateAreNotTouched)
{
	Tensor<1> t;
	fill(t, {1.0});
	std::ostringstream out;
	out.setstate(std::ios::badbit);
	EXPECT_FALSE(t.serialize(out));
	// The stream holds a complete tensor with the value 0.0, so finding 1.0 afterwards proves that
	// it was not read.
	std::istringstream in(countBytes(1) + std::string(8, '\0'));
	in.setstate(std::ios::failbit);
	EXPECT_FALSE(t.deserialize(in));
	EXPECT_EQ(contents(t), std::vector<double>{1.0});
}

TEST(Tensor, ResizeToTheSameCountKeepsTheContentsAndStillSignals)
{
	Tensor<1> t;
	fill(t, {3.0, 4.0});
	// The accessor is gone after this line, but the address stays valid for as long as the buffer
	// is not replaced.
	const double* before = Tensor<1>::ConstAccess(&t).data();
	int changes = 0;
	t.dataChanged.connect([&](const Data* d) { changes += d == &t; });
	t.resize(2);
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(Tensor<1>::ConstAccess(&t).data(), before);
	EXPECT_EQ(contents(t), (std::vector<double>{3.0, 4.0}));
	// An empty tensor has no buffer, so its data pointer is null.
	t.resize(0);
	EXPECT_EQ(Tensor<1>::ConstAccess(&t).data(), nullptr);
	EXPECT_EQ(changes, 2);
}

TEST(Tensor, DescribesItsSizeAndKind)
{
	Tensor<1> t;
	t.resize(256);
	EXPECT_EQ(t.describe(), "Tensor of size 256");
	EXPECT_EQ(t.kind(), 12);
	EXPECT_EQ(t.matrixConvention(), 1);
	EXPECT_EQ(t.order(), 1);
	EXPECT_EQ(t.bufferLength(), 256u);
	EXPECT_EQ(t.bufferSize(), 2048u);
	EXPECT_EQ(t.size(), std::vector<size_t>{256});
}

TEST(Tensor, AccessorsRefuseATensorThatWasDeletedAndWritesAreAnnounced)
{
	auto t = std::make_unique<Tensor<1>>();
	t->resize(2);
	int changes = 0;
	t->dataChanged.connect([&](const Data*) { ++changes; });
	// Opened before the writer and kept open, to show that the same reader sees later writes.
	Tensor<1>::ConstAccess reader(t.get());
	{
		Tensor<1>::Access writer(t.get());
		writer[0] = 1.5;
		writer[1] = 2.5;
		// The last index is 1; the access throws before anything is stored.
		EXPECT_THROW(writer[2] = 0.0, std::out_of_range);
		EXPECT_EQ(changes, 0);
	}
	// Closing the writer's scope sends one signal for both writes.
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(reader[1], 2.5);

	// The reader outlives its tensor: isValid() and size() still answer, while data() throws. The
	// try block is there to check the message as well as the type.
	t.reset();
	EXPECT_FALSE(reader.isValid());
	EXPECT_EQ(reader.size(), 0u);
	try
	{
		(void)reader.data();
		FAIL() << "no exception";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Trying to access data on a deleted Tensor object");
	}
}
