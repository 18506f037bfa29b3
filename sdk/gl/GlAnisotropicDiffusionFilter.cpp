#include "sdk/gl/GlAnisotropicDiffusionFilter.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		constexpr const char* diffusionShader = R"(
uniform GENERIC_SAMPLER u_input;
uniform float u_contrast;
uniform float u_range;
uniform bool u_copy;
out vec4 fragColor;
#ifdef IMAGE_3D
#define FETCH(p) texelFetch(u_input, p, 0).r
#else
#define FETCH(p) texelFetch(u_input, (p).xy, 0).r
#endif
float flux(float centre, ivec3 q)
{
	q = clamp(q, ivec3(0), u_targetSize - ivec3(1));
	float d = FETCH(q) - centre;
	float k = d / (u_contrast * u_range);
	return exp(-k * k) * d;
}
void main()
{
	ivec3 p = ivec3(floor(v_texCoord * vec3(u_targetSize)));
	float c = FETCH(p);
	if (u_copy)
	{
		fragColor = vec4(c);
		return;
	}
	float sum = flux(c, p + ivec3(1, 0, 0)) + flux(c, p - ivec3(1, 0, 0)) + flux(c, p + ivec3(0, 1, 0)) +
				flux(c, p - ivec3(0, 1, 0));
	float neighbours = 4.0;
#ifdef IMAGE_3D
	sum += flux(c, p + ivec3(0, 0, 1)) + flux(c, p - ivec3(0, 0, 1));
	neighbours = 6.0;
#endif
	fragColor = vec4(c + sum / (neighbours + 1.0));
}
)";
	}

	GlAnisotropicDiffusionFilter::GlAnisotropicDiffusionFilter(GL::Framebuffer* framebuffer, int smoothingKernelSize,
															   int iterations, double contrast, int sharpenKernelSize,
															   double sharpenWeight)
		: m_framebuffer(framebuffer ? framebuffer : &m_ownFramebuffer)
		, m_smoothingKernelSize(smoothingKernelSize)
		, m_iterations(std::max(0, iterations))
		, m_contrast(contrast)
		, m_sharpenKernelSize(sharpenKernelSize)
		, m_sharpenWeight(sharpenWeight)
	{
	}

	GlAnisotropicDiffusionFilter::~GlAnisotropicDiffusionFilter() = default;

	bool GlAnisotropicDiffusionFilter::compute(const GlImage& input, GlImage& output)
	{
		const GL::Texture& source = input.texture();
		if (!source.isValid() || !output.isValid() || source.size() != output.texture().size())
		{
			QV_LOG(Log::Error, "GL.AnisotropicDiffusionFilter", "Input and output must be images of the same dimensions");
			return false;
		}
		const bool is3D = source.is3D();
		auto& program = is3D ? m_program3D : m_program2D;
		if (!program)
		{
			program = std::make_unique<GL::ImageProgram>(GL::ShaderSource::fromText(diffusionShader),
														 GL::ImageProgram::genericSamplerDefine(is3D));
			program->setFBO(m_framebuffer);
			program->setClearOutputEnabled(false);
		}
		// Float ping-pong buffers; the value range scales the contrast to the image.
		GL::Texture buffers[2] = {GL::Texture(GL_R32F, source.size()), GL::Texture(GL_R32F, source.size())};
		if (!program->enable())
			return false;
		program->setArgument("u_contrast", m_contrast);
		program->setArgument("u_range", m_valueRange > 0.0 ? m_valueRange : 1.0);
		program->setArgument("u_copy", m_iterations == 0);
		const GL::Texture* from = &source;
		bool ok = true;
		for (int i = 0; i < std::max(1, m_iterations) && ok; ++i)
		{
			GL::Texture& to = i + 1 >= m_iterations ? output.texture() : buffers[i % 2];
			program->setArgument("u_input", *from);
			ok = program->compute(to);
			program->unbindImages();
			from = &to;
		}
		program->disable();
		return ok;
	}
}
