/*
 * Implements owning byte blocks that are moved or explicitly copied, never copied implicitly; a
 * zero size allocates nothing and leaves the pointer null.
 */
#include "sdk/core/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Quorvane
{
	ByteBuffer::ByteBuffer(std::size_t size)
		: m_data(size > 0 ? std::make_unique<std::uint8_t[]>(size) : nullptr)
		, m_size(size)
	{
	}

	ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
		: m_data(std::move(other.m_data))
		, m_size(std::exchange(other.m_size, 0))
	{
	}

	ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
	{
		m_data = std::move(other.m_data);
		// Zeroing the source's size keeps it a consistent empty buffer once its pointer is gone.
		m_size = std::exchange(other.m_size, 0);
		return *this;
	}

	ByteBuffer ByteBuffer::copyFrom(const void* data, std::size_t size)
	{
		if (!data || size == 0)
			return {};
		ByteBuffer buffer(size);
		std::memcpy(buffer.data(), data, size);
		return buffer;
	}

	ByteBuffer ByteBufferView::copy() const
	{
		return ByteBuffer::copyFrom(m_data, m_size);
	}

	bool operator==(const ByteBufferView& a, const ByteBufferView& b)
	{
		// Sizes are compared first because std::equal reads as many bytes from b as a holds.
		return a.size() == b.size() && (a.size() == 0 || std::equal(a.data(), a.data() + a.size(), b.data()));
	}
}
