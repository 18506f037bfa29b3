/*
 * Makes the GL framebuffer at first use and ties it to the context current then. Methods that use
 * m_id go through ensureCreated(), which refuses any other context. Attaching, detaching and
 * checking work on the object by name, so they leave the current binding alone.
 */
#include "sdk/gl/Framebuffer.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/Texture.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	Framebuffer::~Framebuffer()
	{
		// A framebuffer of another (or a gone) context goes with that context.
		if (m_id && hasCurrentContext() && Context::currentHandle() == m_context)
			glDeleteFramebuffers(1, &m_id);
	}

	bool Framebuffer::ensureCreated()
	{
		if (!Context::ensureCurrent())
			return false;
		if (m_id)
		{
			if (Context::currentHandle() == m_context)
				return true;
			// Names are per context: the same number could be another framebuffer here, so the
			// call is refused.
			QV_LOG(Log::Error, "GL.Framebuffer", "A framebuffer is used outside the context that made it");
			return false;
		}
		glCreateFramebuffers(1, &m_id);
		m_context = Context::currentHandle();
		return true;
	}

	bool Framebuffer::attach(const Texture& texture, int layer, int index)
	{
		if (!ensureCreated() || !texture.isValid())
			return false;
		// A 3D texture needs the layer call: the plain one would attach all its slices as a
		// layered target.
		if (texture.is3D())
			glNamedFramebufferTextureLayer(m_id, GL_COLOR_ATTACHMENT0 + index, texture.id(), 0, layer);
		else
			glNamedFramebufferTexture(m_id, GL_COLOR_ATTACHMENT0 + index, texture.id(), 0);
		// Drawing and reading follow the latest attach(): after indices 0 and 1, only attachment 1
		// is drawn to.
		glNamedFramebufferDrawBuffer(m_id, GL_COLOR_ATTACHMENT0 + index);
		glNamedFramebufferReadBuffer(m_id, GL_COLOR_ATTACHMENT0 + index);
		return true;
	}

	void Framebuffer::detach(int index)
	{
		if (ensureCreated())
			glNamedFramebufferTexture(m_id, GL_COLOR_ATTACHMENT0 + index, 0, 0);
	}

	bool Framebuffer::bind()
	{
		if (!ensureCreated())
			return false;
		glBindFramebuffer(GL_FRAMEBUFFER, m_id);
		return true;
	}

	void Framebuffer::unbind()
	{
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
	}

	bool Framebuffer::isComplete()
	{
		return ensureCreated() && glCheckNamedFramebufferStatus(m_id, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	}

	unsigned int Framebuffer::id()
	{
		return ensureCreated() ? m_id : 0;
	}
}
