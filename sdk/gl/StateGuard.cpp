/*
 * Reads the selected groups of GL state into members on construction and writes the same groups
 * back on destruction. m_flags decides in both places which groups take part, so a group added to
 * one side needs its counterpart on the other. The values belong to the context current at
 * construction, and that context must be current again when the guard is destroyed.
 */
#include "sdk/gl/StateGuard.h"

#include "sdk/gl/Context.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	namespace
	{
		void setEnabled(GLenum capability, bool on)
		{
			if (on)
				glEnable(capability);
			else
				glDisable(capability);
		}
	}

	// Without a current context the flags become 0, so neither the constructor nor the destructor
	// makes a GL call.
	StateGuard::StateGuard(unsigned int flags)
		: m_flags(hasCurrentContext() ? flags : 0)
	{
		if (m_flags & Blend)
		{
			m_blend = glIsEnabled(GL_BLEND);
			// Colour and alpha factors are read separately, since a caller may have set them apart
			// with glBlendFuncSeparate.
			glGetIntegerv(GL_BLEND_SRC_RGB, &m_blendFunc[0]);
			glGetIntegerv(GL_BLEND_DST_RGB, &m_blendFunc[1]);
			glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_blendFunc[2]);
			glGetIntegerv(GL_BLEND_DST_ALPHA, &m_blendFunc[3]);
			glGetIntegerv(GL_BLEND_EQUATION_RGB, &m_blendEquation[0]);
			glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &m_blendEquation[1]);
		}
		if (m_flags & DepthTest)
		{
			m_depthTest = glIsEnabled(GL_DEPTH_TEST);
			// glGetBooleanv writes a GLboolean, so the value passes through a local before it
			// becomes a bool member.
			GLboolean mask = GL_TRUE;
			glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
			m_depthMask = mask;
			glGetIntegerv(GL_DEPTH_FUNC, &m_depthFunc);
		}
		if (m_flags & Viewport)
			glGetIntegerv(GL_VIEWPORT, m_viewport.data());
		if (m_flags & Scissor)
		{
			m_scissor = glIsEnabled(GL_SCISSOR_TEST);
			glGetIntegerv(GL_SCISSOR_BOX, m_scissorBox.data());
		}
		if (m_flags & Framebuffer)
		{
			// Draw and read bindings can differ, for example during a blit, so each is saved and
			// later bound to its own target.
			glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFramebuffer);
			glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFramebuffer);
		}
		if (m_flags & Program)
			glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
		if (m_flags & ColorMask)
		{
			// GL writes four adjacent GLbooleans, while m_colorMask holds ints, hence the copy
			// element by element.
			GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
			glGetBooleanv(GL_COLOR_WRITEMASK, mask);
			for (int i = 0; i < 4; ++i)
				m_colorMask[i] = mask[i];
		}
		if (m_flags & CullFace)
			m_cull = glIsEnabled(GL_CULL_FACE);
		if (m_flags & LineWidth)
			glGetFloatv(GL_LINE_WIDTH, &m_lineWidth);
	}

	StateGuard::~StateGuard()
	{
		if (m_flags & Blend)
		{
			setEnabled(GL_BLEND, m_blend);
			glBlendFuncSeparate(m_blendFunc[0], m_blendFunc[1], m_blendFunc[2], m_blendFunc[3]);
			glBlendEquationSeparate(m_blendEquation[0], m_blendEquation[1]);
		}
		if (m_flags & DepthTest)
		{
			setEnabled(GL_DEPTH_TEST, m_depthTest);
			glDepthMask(m_depthMask ? GL_TRUE : GL_FALSE);
			glDepthFunc(m_depthFunc);
		}
		if (m_flags & Viewport)
			glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
		if (m_flags & Scissor)
		{
			// The box is restored whether or not the test is enabled, because it is separate
			// state.
			setEnabled(GL_SCISSOR_TEST, m_scissor);
			glScissor(m_scissorBox[0], m_scissorBox[1], m_scissorBox[2], m_scissorBox[3]);
		}
		if (m_flags & Framebuffer)
		{
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
			glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
		}
		if (m_flags & Program)
			glUseProgram(m_program);
		if (m_flags & ColorMask)
			glColorMask(m_colorMask[0], m_colorMask[1], m_colorMask[2], m_colorMask[3]);
		if (m_flags & CullFace)
			setEnabled(GL_CULL_FACE, m_cull);
		if (m_flags & LineWidth)
			glLineWidth(m_lineWidth);
	}
}
