/*
 * Manages buffer storage by object name, without binding it; if no context can be had at
 * construction, the id stays 0 and later calls do nothing.
 */
#include "sdk/gl/Buffer.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	Buffer::Buffer(unsigned int usage)
		: m_usage(usage)
	{
		if (Context::ensureCurrent())
			glCreateBuffers(1, &m_id);
	}

	Buffer::~Buffer()
	{
		if (m_id && Context::ensureCurrent())
			glDeleteBuffers(1, &m_id);
	}

	void Buffer::allocateBuffer(std::size_t bytes)
	{
		if (!m_id)
			return;
		glNamedBufferData(m_id, static_cast<GLsizeiptr>(bytes), nullptr, m_usage);
		// Remembered as the bound for later writes; each reallocation replaces it and discards the
		// earlier contents.
		m_byteSize = bytes;
	}

	void Buffer::glBufferSubDataImpl(std::size_t offset, std::size_t bytes, const void* data)
	{
		if (!m_id || bytes == 0)
			return;
		if (offset + bytes > m_byteSize)
		{
			QV_LOG(Log::Error, "GL.Buffer", "Buffer write past the end of the allocation ignored");
			return;
		}
		glNamedBufferSubData(m_id, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
	}
}
