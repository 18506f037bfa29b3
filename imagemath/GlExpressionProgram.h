#pragma once
// The fragment program of the GPU path: built from an expression tree's GL halves, run over every
// slice of a target texture through a framebuffer.

#include "sdk/gl/ImageProgram.h"

#include <memory>
#include <string>

namespace Quorvane::GL
{
	class Texture;
}

namespace Quorvane::ImageMath::internal
{
	class GlExprInterface;

	class GlExpressionProgram
	{
	public:
		/// Names the tree, then builds and compiles the program: its uniforms, a helper
		/// `ivec4 roundSaturated(vec4)` (halves away from zero, exact for every float, saturated to
		/// 32-bit, NaN to 0), and
		/// a main that computes the tree's variables, puts its value into `vec4 r` and then runs
		/// `store`, GLSL statements that write `q_result` from r (the target's value mapping is the
		/// uniform vec2 `u_store`: shift, scale). The tree must outlive the program.
		GlExpressionProgram(const GlExprInterface& expression, const std::string& store);

		/// Whether the program built.
		bool isValid() const;
		const std::string& fragmentText() const { return m_text; }
		GL::ImageProgram& program() { return *m_program; }

		/// Sets the tree's uniforms (uploading stale textures) and renders every slice of
		/// `target`, whose other texels keep their values. False when a step fails.
		bool run(GL::Texture& target);

	private:
		const GlExprInterface& m_expression;
		std::string m_text;
		std::unique_ptr<GL::ImageProgram> m_program;
	};
} // namespace Quorvane::ImageMath::internal
