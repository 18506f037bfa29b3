/*
 * Wraps one GL sampler object: the constructor creates it and passes its arguments through the
 * setters, which edit the object directly by id, so nothing has to be bound first.
 */
#include "sdk/gl/Sampler.h"

#include "sdk/gl/Context.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	Sampler::Sampler(unsigned int filter, unsigned int wrap, const Eigen::Vector4f& borderColor)
	{
		// Without a context m_id stays 0, which the destructor takes as nothing to delete.
		if (!Context::ensureCurrent())
			return;
		glCreateSamplers(1, &m_id);
		setFilter(filter);
		setWrap(wrap);
		setBorderColor(borderColor);
	}

	Sampler::~Sampler()
	{
		if (m_id && Context::ensureCurrent())
			glDeleteSamplers(1, &m_id);
	}

	void Sampler::setFilter(unsigned int minFilter, unsigned int magFilter)
	{
		glSamplerParameteri(m_id, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
		glSamplerParameteri(m_id, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
	}

	void Sampler::setWrap(unsigned int wrap)
	{
		for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
			glSamplerParameteri(m_id, axis, static_cast<GLint>(wrap));
	}

	void Sampler::setBorderColor(const Eigen::Vector4f& color)
	{
		glSamplerParameterfv(m_id, GL_TEXTURE_BORDER_COLOR, color.data());
	}
}
