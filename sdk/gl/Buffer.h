#pragma once
// An OpenGL buffer object of a fixed usage.

#include <cstddef>

namespace Quorvane::GL
{
	class Buffer
	{
	public:
		/// `usage` e.g. GL_STATIC_DRAW (35044).
		explicit Buffer(unsigned int usage = 35044);
		virtual ~Buffer();
		Buffer(const Buffer&) = delete;
		Buffer& operator=(const Buffer&) = delete;

		unsigned int id() const { return m_id; }
		unsigned int usage() const { return m_usage; }
		std::size_t byteSize() const { return m_byteSize; }

		/// (Re)allocates `bytes` bytes of undefined content.
		void allocateBuffer(std::size_t bytes);
		/// Writes `bytes` bytes at `offset`; the range must lie inside the allocation.
		void glBufferSubDataImpl(std::size_t offset, std::size_t bytes, const void* data);

	private:
		unsigned int m_id = 0;
		unsigned int m_usage;
		std::size_t m_byteSize = 0;
	};
}
