/*
 * Runs a fragment shader over a box of texture pixels, one draw per slice. The constructor pairs
 * the caller's fragment text with a generated vertex stage; compute then clips the box, sets the
 * GL state, passes box and size as uniforms, and attaches and draws slice after slice. The shader
 * learns its slice only from u_slice, so that uniform is set again before each draw.
 */
#include "sdk/gl/ImageProgram.h"

#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/Texture.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	namespace
	{
		constexpr const char* imageProgramCategory = "GL.ImageProgram";

		/// A rectangle from gl_VertexID (triangle strip of four) over u_region's pixels.
		std::string vertexStage(int texCoordMode)
		{
			// GLSL wants the version line before anything else, so the define follows it. With
			// u_region x from 2 to 5 and a width of 10, the corners land at clip x -0.6 and 0, and
			// the first pixel centre gets 2.5 / 10 = 0.25.
			return std::string("#version 450 core\n") +
				   (texCoordMode == ImageProgram::PixelTexCoords ? "#define PIXEL_TEXCOORDS\n" : "") + R"(
uniform ivec4 u_region;
uniform ivec3 u_targetSize;
uniform int u_slice;
out vec3 v_texCoord;
void main()
{
	vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
	vec2 p = mix(vec2(u_region.xy), vec2(u_region.zw), corner);
	vec3 size = vec3(u_targetSize);
	vec3 pixel = vec3(p, float(u_slice) + 0.5);
#ifdef PIXEL_TEXCOORDS
	v_texCoord = pixel;
#else
	v_texCoord = pixel / size;
#endif
	gl_Position = vec4(p / size.xy * 2.0 - 1.0, 0.0, 1.0);
}
)";
		}
	}

	ImageProgram::ImageProgram(const ShaderSource& fragment, const std::string& defines, bool declareInputs,
							   int texCoordMode, CompileMode mode)
		: m_declareInputs(declareInputs)
	{
		createVertexFragment(ShaderSource::fromText(vertexStage(texCoordMode)), fragment, defines, mode);
	}

	std::string ImageProgram::genericSamplerDefine(bool is3D)
	{
		if (is3D)
			return "#define IMAGE_3D\n#define GENERIC_SAMPLER sampler3D\n#define GENERIC_COORD(tc) (tc)\n";
		return "#define GENERIC_SAMPLER sampler2D\n#define GENERIC_COORD(tc) ((tc).xy)\n";
	}

	std::string ImageProgram::prelude(bool fragment) const
	{
		if (!fragment || !m_declareInputs)
			return {};
		return "in vec3 v_texCoord;\nuniform ivec3 u_targetSize;\nuniform int u_slice;\n";
	}

	bool ImageProgram::compute(Texture& target, const Eigen::AlignedBox3i& region, Progress* progress)
	{
		if (!target.isValid())
		{
			QV_LOG(Log::Error, imageProgramCategory, "No target texture to compute into");
			return false;
		}
		const Eigen::AlignedBox3i whole(Eigen::Vector3i::Zero(), target.size() - Eigen::Vector3i::Ones());
		const Eigen::AlignedBox3i box = region.isEmpty() ? whole : region.intersection(whole);
		if (box.isEmpty())
		{
			QV_LOG(Log::Warning, imageProgramCategory, "The region to compute lies outside the target");
			return false;
		}
		if (!Context::ensureCurrent())
			return false;
		StateGuard guard(StateGuard::Viewport | StateGuard::Framebuffer | StateGuard::Program | StateGuard::Scissor |
						 StateGuard::DepthTest | StateGuard::CullFace);
		if (!enable())
			return false;
		// Zeroes the whole target, not just the box, so a caller that fills a texture box by box
		// must turn clearing off.
		if (m_clearOutput)
			target.clearImpl(target.clearFormat(), GL_UNSIGNED_BYTE, nullptr);

		Framebuffer own;
		Framebuffer& framebuffer = m_framebuffer ? *m_framebuffer : own;
		glViewport(0, 0, target.width(), target.height());
		glDisable(GL_SCISSOR_TEST);
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_CULL_FACE);
		// The box includes its max corner while the rectangle ends on a pixel edge, hence the + 1:
		// pixels 2 to 4 span 2 to 5.
		setArgument("u_region", Eigen::Vector4i(box.min().x(), box.min().y(), box.max().x() + 1, box.max().y() + 1));
		setArgument("u_targetSize", target.size());
		GLint previousVertexArray = 0;
		// The guard's flags leave out the vertex array binding, so it is saved here and restored
		// after the loop. A core profile needs one bound to draw, even without attributes.
		glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
		glBindVertexArray(Context::emptyVertexArray());
		bool ok = true;
		Progress::Task task(progress, box.max().z() - box.min().z() + 1, "Rendering...");
		for (int z = box.min().z(); z <= box.max().z() && ok; ++z)
		{
			ok = framebuffer.attach(target, z) && framebuffer.bind() && framebuffer.isComplete();
			if (!ok)
			{
				QV_LOG(Log::Error, imageProgramCategory, "Cannot render into the target texture (format " +
												 std::to_string(target.internalFormat()) + ")");
				break;
			}
			setArgument("u_slice", z);
			glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
			if (progress)
			{
				glFinish();
				task.incrementStep();
			}
		}
		// Reached after a failed slice too; slices drawn before it keep their new content.
		framebuffer.detach();
		glBindVertexArray(static_cast<GLuint>(previousVertexArray));
		// Submitted now, so that other threads' contexts read the result.
		glFlush();
		return ok;
	}
}
