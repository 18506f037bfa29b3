#pragma once
// Owned blocks of bytes and non-owning views on them.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quorvane
{
	class ByteBuffer;

	/// A read-only view of `size` bytes at `data`; the bytes must outlive the view.
	class ByteBufferView
	{
	public:
		ByteBufferView() = default;
		ByteBufferView(const void* data, std::size_t size)
			: m_data(static_cast<const std::uint8_t*>(data))
			, m_size(data ? size : 0)
		{
		}

		const std::uint8_t* data() const { return m_data; }
		std::size_t size() const { return m_size; }
		bool isEmpty() const { return m_size == 0; }

		/// An owned copy of the viewed bytes.
		ByteBuffer copy() const;

		/// Equal when both views hold the same bytes.
		friend bool operator==(const ByteBufferView& a, const ByteBufferView& b);

	private:
		const std::uint8_t* m_data = nullptr;
		std::size_t m_size = 0;
	};

	/// A writable view of `size` bytes at `data`; the bytes must outlive the view.
	class ByteBufferMutableView
	{
	public:
		ByteBufferMutableView() = default;
		ByteBufferMutableView(void* data, std::size_t size)
			: m_data(static_cast<std::uint8_t*>(data))
			, m_size(data ? size : 0)
		{
		}

		std::uint8_t* data() const { return m_data; }
		std::size_t size() const { return m_size; }
		bool isEmpty() const { return m_size == 0; }

		operator ByteBufferView() const { return {m_data, m_size}; }

	private:
		std::uint8_t* m_data = nullptr;
		std::size_t m_size = 0;
	};

	/// An owned, zero-initialised block of bytes. Move-only: copies are made explicitly
	/// (`copyFrom`, `ByteBufferView::copy`).
	class ByteBuffer
	{
	public:
		ByteBuffer() = default;
		explicit ByteBuffer(std::size_t size);
		ByteBuffer(ByteBuffer&& other) noexcept;
		ByteBuffer& operator=(ByteBuffer&& other) noexcept;
		ByteBuffer(const ByteBuffer&) = delete;
		ByteBuffer& operator=(const ByteBuffer&) = delete;
		~ByteBuffer() = default;

		/// A new buffer holding a copy of the `size` bytes at `data`.
		static ByteBuffer copyFrom(const void* data, std::size_t size);

		std::uint8_t* data() { return m_data.get(); }
		const std::uint8_t* data() const { return m_data.get(); }
		std::size_t size() const { return m_size; }
		bool isEmpty() const { return m_size == 0; }

		ByteBufferView view() const { return {m_data.get(), m_size}; }
		ByteBufferMutableView mutableView() { return {m_data.get(), m_size}; }
		operator ByteBufferView() const { return view(); }

	private:
		std::unique_ptr<std::uint8_t[]> m_data;
		std::size_t m_size = 0;
	};
}
