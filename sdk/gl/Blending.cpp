/*
 * Translates a preset into GL blend state, once the guard member has been constructed.
 */
#include "sdk/gl/Blending.h"

#include "sdk/gl/Context.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	Blending::Blending(int preset)
		: m_guard(StateGuard::Blend)
	{
		if (!hasCurrentContext())
			return;
		if (preset == Disabled)
		{
			glDisable(GL_BLEND);
			return;
		}
		glEnable(GL_BLEND);
		glBlendEquation(GL_FUNC_ADD);
		switch (preset)
		{
		case Premultiplied:
			glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
			break;
		case Additive:
			glBlendFunc(GL_ONE, GL_ONE);
			break;
		default:
			// Alpha has source factor one: 0.5 over 0.5 gives 0.5 + 0.5 · 0.5 = 0.75.
			glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
			break;
		}
	}
}
