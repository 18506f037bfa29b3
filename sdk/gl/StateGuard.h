#pragma once
// Saves parts of the GL state on construction and restores them on destruction, so helpers can
// change state without disturbing their caller.

#include <array>

namespace Quorvane::GL
{
	class StateGuard
	{
	public:
		enum Flag : unsigned int
		{
			Blend = 1u << 0,		///< blending enable, functions and equations
			DepthTest = 1u << 1,	///< depth test enable, function and write mask
			Viewport = 1u << 2,		///< viewport rectangle
			Scissor = 1u << 3,		///< scissor test enable and box
			Framebuffer = 1u << 4,	///< draw and read framebuffer bindings
			Program = 1u << 5,		///< the program in use
			ColorMask = 1u << 6,	///< colour write mask
			CullFace = 1u << 7,		///< face culling enable
			LineWidth = 1u << 8,	///< line width
			All = 0x1ffu
		};

		explicit StateGuard(unsigned int flags = All);
		~StateGuard();
		StateGuard(const StateGuard&) = delete;
		StateGuard& operator=(const StateGuard&) = delete;

	private:
		unsigned int m_flags;
		bool m_blend = false, m_depthTest = false, m_depthMask = true, m_scissor = false, m_cull = false;
		std::array<int, 4> m_blendFunc{}, m_blendEquation{}, m_viewport{}, m_scissorBox{}, m_colorMask{};
		int m_depthFunc = 0, m_drawFramebuffer = 0, m_readFramebuffer = 0, m_program = 0;
		float m_lineWidth = 1.0f;
	};
}
