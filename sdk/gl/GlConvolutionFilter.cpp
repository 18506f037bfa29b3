/*
 * Convolves an image with a kernel held as a float 3D texture, one shader run per output slice or
 * image. The kernel has to be set first: it is checked, optionally normalised and uploaded, and a
 * rejected one leaves the filter without any. Each run then picks the 2D or 3D program, building
 * it on first use, and binds kernel and input to it before rendering into the output.
 */
#include "sdk/gl/GlConvolutionFilter.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/MemImage.h"

#include <epoxy/gl.h>

#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr const char* fullConvolutionCategory = "GL.ConvolutionFilter";

		// The input is read with texture() because texelFetch would bypass the sampler's wrapping
		// and border colour. Adding 0.5 hits the texel centre. Reading at p - o mirrors the
		// kernel: with width 3, the weight at index 0 (o = -1) multiplies the voxel at p + 1.
		constexpr const char* fullConvolutionShader = R"(
uniform GENERIC_SAMPLER u_input;
uniform sampler3D u_kernel;
uniform ivec3 u_kernelRadius;
out vec4 fragColor;
void main()
{
	ivec3 p = ivec3(floor(v_texCoord * vec3(u_targetSize)));
	vec3 size = vec3(u_targetSize);
	vec4 sum = vec4(0.0);
	for (int z = -u_kernelRadius.z; z <= u_kernelRadius.z; ++z)
		for (int y = -u_kernelRadius.y; y <= u_kernelRadius.y; ++y)
			for (int x = -u_kernelRadius.x; x <= u_kernelRadius.x; ++x)
			{
				ivec3 o = ivec3(x, y, z);
				float w = texelFetch(u_kernel, o + u_kernelRadius, 0).r;
				vec3 tc = (vec3(p - o) + 0.5) / size;
				sum += w * texture(u_input, GENERIC_COORD(tc));
			}
	fragColor = sum;
}
)";
	}

	// Without a given framebuffer the pointer refers to a member of this same object, so a
	// memberwise copy would point into the original.
	GlConvolutionFilter::GlConvolutionFilter(GL::Framebuffer* framebuffer, bool normalizeKernel)
		: m_framebuffer(framebuffer ? framebuffer : &m_ownFramebuffer)
		, m_normalize(normalizeKernel)
		, m_sampler(GL_NEAREST, GL_CLAMP_TO_EDGE)
	{
	}

	GlConvolutionFilter::~GlConvolutionFilter() = default;

	void GlConvolutionFilter::setKernel(const MemImage& kernel)
	{
		// Dropped before any check, so each early return below leaves no kernel rather than the
		// previous one.
		m_kernel.reset();
		const Eigen::Vector3i size = kernel.dimensions();
		if (kernel.channels() != 1 || (size.array() < 1).any() || size.x() % 2 == 0 || size.y() % 2 == 0 || size.z() % 2 == 0)
			return;
		std::vector<float> weights(kernel.descriptor().size());
		double total = 0.0;
		for (size_t i = 0; i < weights.size(); ++i)
		{
			weights[i] = float(kernel.descriptor().storageToOriginal(kernel.valueAt(i)));
			total += weights[i];
		}
		// Weights that sum to zero, such as -1, 0, 1, stay unscaled, since dividing would give
		// infinities.
		if (m_normalize && total != 0.0)
			for (float& w : weights)
				w = float(w / total);
		auto texture = std::make_unique<GL::Texture>(GL_R32F, size, GL_TEXTURE_3D);
		if (!texture->isValid())
			return;
		glTextureSubImage3D(texture->id(), 0, 0, 0, 0, size.x(), size.y(), size.z(), GL_RED, GL_FLOAT, weights.data());
		// Texture and size are stored together, only after the upload, so the size matches
		// whenever a kernel is present.
		m_kernel = std::move(texture);
		m_kernelSize = size;
	}

	bool GlConvolutionFilter::compute(const GlImage& input, GlImage& output, Progress* progress)
	{
		const GL::Texture& source = input.texture();
		GL::Texture& target = output.texture();
		if (!m_kernel)
		{
			QV_LOG(Log::Error, fullConvolutionCategory, "No valid kernel: it must have one channel and odd dimensions");
			return false;
		}
		if (!source.isValid() || !target.isValid() || source.size() != target.size())
		{
			QV_LOG(Log::Error, fullConvolutionCategory, "Input and output must be images of the same dimensions");
			return false;
		}
		const bool is3D = source.is3D();
		if (!is3D && m_kernelSize.z() != 1)
		{
			QV_LOG(Log::Error, fullConvolutionCategory, "A 3D kernel needs a 3D image");
			return false;
		}
		auto& program = is3D ? m_program3D : m_program2D;
		if (!program)
		{
			program = std::make_unique<GL::ImageProgram>(GL::ShaderSource::fromText(fullConvolutionShader),
														 GL::ImageProgram::genericSamplerDefine(is3D));
			program->setFBO(m_framebuffer);
		}
		if (!program->enable())
			return false;
		// Integer halves of odd sizes: 5 x 3 x 1 gives radii 2, 1 and 0, so a flat kernel runs a
		// single z step.
		program->setArgument("u_kernelRadius", Eigen::Vector3i(m_kernelSize / 2));
		program->setArgument("u_kernel", *m_kernel);
		program->setArgument("u_input", source, m_sampler);
		const bool ok = program->compute(target, Eigen::AlignedBox3i(), progress);
		program->unbindImages();
		program->disable();
		return ok;
	}
}
