/*
 * Draws the spans laid out by setData, rebuilding each attribute's position from the recorded
 * counts and sizes, in upload order.
 */
#include "sdk/gl/VertexBuffer.h"

#include "sdk/gl/Context.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	std::int64_t VertexBuffer::vertexCount() const
	{
		// The first non-empty span sets the count, so the other present spans need at least as
		// many elements.
		for (const Attribute& a : m_attributes)
			if (a.present)
				return a.elementCount;
		return 0;
	}

	void VertexBuffer::draw(unsigned int primitive) const
	{
		const std::int64_t count = vertexCount();
		if (count == 0 || !Context::ensureCurrent())
			return;
		// Vertex arrays are not shared between contexts, so each draw makes its own.
		GLuint vao = 0;
		glCreateVertexArrays(1, &vao);
		std::size_t offset = 0;
		for (std::size_t i = 0; i < m_attributes.size(); ++i)
		{
			const Attribute& a = m_attributes[i];
			if (a.present)
			{
				const GLuint index = static_cast<GLuint>(i);
				glEnableVertexArrayAttrib(vao, index);
				// Each attribute has its own binding point, with its element size as stride. Four
				// 12-byte positions put the next span at offset 48.
				glVertexArrayVertexBuffer(vao, index, id(), static_cast<GLintptr>(offset), static_cast<GLsizei>(a.elementSize));
				glVertexArrayAttribFormat(vao, index, a.componentCount, a.type, a.normalized, 0);
				glVertexArrayAttribBinding(vao, index, index);
			}
			// Empty spans add 0 bytes but still use up their index.
			offset += static_cast<std::size_t>(a.elementCount * a.elementSize);
		}
		// The caller's vertex array is bound again after the draw.
		GLint previous = 0;
		glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previous);
		glBindVertexArray(vao);
		glDrawArrays(primitive, 0, static_cast<GLsizei>(count));
		glBindVertexArray(static_cast<GLuint>(previous));
		glDeleteVertexArrays(1, &vao);
	}
}
