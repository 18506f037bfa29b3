/*
 * Checks who owns the bytes: a buffer holds zeroed storage that can be moved but not copied
 * implicitly, explicit copies are independent of their source, and views only refer to bytes held
 * elsewhere. Equality goes by length and content, across buffers and views alike.
 */
#include "sdk/core/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <utility>

using namespace Quorvane;

TEST(ByteBuffer, OwnsZeroedBytesAndMovesWithoutCopying)
{
	static_assert(!std::is_copy_constructible_v<ByteBuffer>);
	ByteBuffer a(16);
	ASSERT_EQ(a.size(), 16u);
	for (size_t i = 0; i < a.size(); ++i)
		EXPECT_EQ(a.data()[i], 0);
	const std::uint8_t* storage = a.data();

	ByteBuffer b(std::move(a));
	EXPECT_EQ(b.data(), storage);
	EXPECT_TRUE(a.isEmpty());
	EXPECT_EQ(a.data(), nullptr);

	// The target already holds 4 bytes, so the assignment has to replace existing storage.
	ByteBuffer c(4);
	c = std::move(b);
	EXPECT_EQ(c.data(), storage);
	EXPECT_EQ(c.size(), 16u);
	EXPECT_TRUE(b.isEmpty());
	EXPECT_TRUE(ByteBuffer(0).isEmpty());
}

TEST(ByteBuffer, CopiesAreIndependent)
{
	const char text[] = "label map";
	// sizeof counts the terminating zero: 10 bytes for nine characters.
	ByteBuffer copy = ByteBuffer::copyFrom(text, sizeof(text));
	ASSERT_EQ(copy.size(), sizeof(text));
	EXPECT_EQ(std::memcmp(copy.data(), text, sizeof(text)), 0);
	EXPECT_NE(static_cast<const void*>(copy.data()), static_cast<const void*>(text));

	ByteBufferView view(text, 5);
	ByteBuffer fromView = view.copy();
	EXPECT_EQ(fromView, ByteBufferView("label", 5));
	fromView.data()[0] = 'L';
	EXPECT_EQ(text[0], 'l');
	EXPECT_FALSE(fromView == view);

	// A null source gives an empty result even when a size of 10 comes with it.
	EXPECT_TRUE(ByteBuffer::copyFrom(nullptr, 10).isEmpty());
	EXPECT_TRUE(ByteBufferView(nullptr, 10).isEmpty());
	EXPECT_TRUE(ByteBufferView().copy().isEmpty());
}

TEST(ByteBuffer, ViewsCompareByContent)
{
	const char a[] = "abcd";
	const char b[] = "abcd";
	EXPECT_EQ(ByteBufferView(a, 4), ByteBufferView(b, 4));
	EXPECT_FALSE(ByteBufferView(a, 4) == ByteBufferView(b, 3));
	EXPECT_EQ(ByteBufferView(), ByteBufferView(a, 0));

	ByteBuffer buffer(4);
	ByteBufferMutableView writable = buffer.mutableView();
	std::memcpy(writable.data(), a, 4);
	EXPECT_EQ(buffer, ByteBufferView(a, 4));
}
