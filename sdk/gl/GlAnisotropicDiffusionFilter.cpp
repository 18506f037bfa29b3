/*
 * Smooths an image in explicit diffusion steps that weaken where the gradient is strong, so edges
 * stay. compute() runs the diffusion shader once per iteration, and before each one
 * edgeScaleSquared() supplies the gradient scale, from a set value range or measured on the
 * current image. Programs and helpers are made at first use and kept, while the working images
 * last for one compute() call.
 */
#include "sdk/gl/GlAnisotropicDiffusionFilter.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlFloatCopy.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlReduction.h"
#include "sdk/gl/InternalFormat.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		// Values at voxel q, the border voxel repeated beyond the image.
		constexpr const char* diffusionFetch = R"(
uniform GENERIC_SAMPLER u_input;
out vec4 fragColor;
#ifdef IMAGE_3D
const int kDimensions = 3;
#define FETCH(q) texelFetch(u_input, q, 0).r
#else
const int kDimensions = 2;
#define FETCH(q) texelFetch(u_input, (q).xy, 0).r
#endif
float at(ivec3 q)
{
	return FETCH(clamp(q, ivec3(0), u_targetSize - ivec3(1)));
}
ivec3 axis(int i)
{
	return ivec3(i == 0 ? 1 : 0, i == 1 ? 1 : 0, i == 2 ? 1 : 0);
}
ivec3 voxel()
{
	return ivec3(floor(v_texCoord * vec3(u_targetSize)));
}
)";

		// Squared gradient magnitude by central differences, to be averaged over the image.
		constexpr const char* diffusionGradientShader = R"(
void main()
{
	ivec3 p = voxel();
	float sum = 0.0;
	for (int i = 0; i < kDimensions; ++i)
	{
		float d = 0.5 * (at(p + axis(i)) - at(p - axis(i)));
		sum += d * d;
	}
	fragColor = vec4(sum);
}
)";

		// One explicit step. The conductance towards a neighbour uses the gradient half way to it:
		// the difference along the axis, and across it the mean of the central differences at
		// the voxel and at the neighbour.
		constexpr const char* diffusionShader = R"(
uniform float u_kSquared;
uniform float u_timeStep;
uniform bool u_copy;
void main()
{
	ivec3 p = voxel();
	float c = at(p);
	if (u_copy || !(u_kSquared > 0.0))
	{
		fragColor = vec4(c);
		return;
	}
	float central[3];
	for (int j = 0; j < kDimensions; ++j)
		central[j] = 0.5 * (at(p + axis(j)) - at(p - axis(j)));
	float delta = 0.0;
	for (int i = 0; i < kDimensions; ++i)
	{
		ivec3 e = axis(i);
		float forward = at(p + e) - c;
		float backward = c - at(p - e);
		float acrossForward = 0.0;
		float acrossBackward = 0.0;
		for (int j = 0; j < kDimensions; ++j)
		{
			if (j == i)
				continue;
			ivec3 f = axis(j);
			float ahead = 0.5 * (at(p + e + f) - at(p + e - f));
			float behind = 0.5 * (at(p - e + f) - at(p - e - f));
			acrossForward += 0.25 * (central[j] + ahead) * (central[j] + ahead);
			acrossBackward += 0.25 * (central[j] + behind) * (central[j] + behind);
		}
		delta += forward * exp(-(forward * forward + acrossForward) / u_kSquared) -
				 backward * exp(-(backward * backward + acrossBackward) / u_kSquared);
	}
	fragColor = vec4(c + u_timeStep * delta);
}
)";

		// One float channel of true values on the grid of `image`: the filter's working images.
		ImageDescriptor diffusionFloatDescriptor(const ImageDescriptor& image)
		{
			ImageDescriptor desc = image;
			desc.pixelType = PixelType::Float;
			desc.channels = 1;
			desc.shift = 0.0;
			// Shift 0 and scale 1 make each stored number its own value; the dimensions stay those
			// of the input.
			desc.scale = 1.0;
			return desc;
		}

		std::unique_ptr<GL::ImageProgram> diffusionProgram(const char* body, bool is3D, GL::Framebuffer* framebuffer)
		{
			// The shared text comes first because the bodies call its at(), axis() and voxel().
			// The sampler's dimension is compiled in, hence separate programs for 2D and 3D.
			auto program = std::make_unique<GL::ImageProgram>(
				GL::ShaderSource::fromText(std::string(diffusionFetch) + body), GL::ImageProgram::genericSamplerDefine(is3D));
			program->setFBO(framebuffer);
			// The bodies write fragColor on every path, so the target needs no clearing first.
			program->setClearOutputEnabled(false);
			return program;
		}
	}

	// A framebuffer passed in is not owned and must outlive the filter; null selects the filter's
	// own. Negative iterations become 0, which compute() treats as a plain copy.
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

	bool GlAnisotropicDiffusionFilter::edgeScaleSquared(const GlImage& image, std::unique_ptr<GlImage>& gradient,
														double& kSquared)
	{
		if (m_valueRange > 0.0)
		{
			// With contrast 0.1 and range 200 the scale is 20, so kSquared is 400, the same in
			// every iteration.
			kSquared = (m_contrast * m_valueRange) * (m_contrast * m_valueRange);
			return true;
		}
		const bool is3D = image.texture().is3D();
		auto& program = is3D ? m_gradient3D : m_gradient2D;
		if (!program)
			program = diffusionProgram(diffusionGradientShader, is3D, m_framebuffer);
		const ImageDescriptor desc = diffusionFloatDescriptor(image.descriptor());
		if (!gradient)
			gradient = std::make_unique<GlImage>(desc, GL_R32F);
		if (!gradient->isValid() || !program->enable())
			return false;
		program->setArgument("u_input", image.texture());
		const bool ok = program->compute(gradient->texture());
		program->disable();
		if (!m_sum)
			m_sum = std::make_unique<GlReduction>(GlReduction::Sum);
		// An empty sum stands for a failed gradient pass as well as a failed reduction, so one
		// test covers both.
		const std::vector<double> sum = ok ? m_sum->reduce(*gradient) : std::vector<double>();
		if (sum.empty())
			return false;
		// Twice the squared contrast times the mean squared gradient: contrast 0.5 and a sum of
		// 8000 over 1000 voxels give 2 * 0.25 * 8 = 4. A flat image gives 0, for which the shader
		// copies the value instead of dividing by zero.
		kSquared = 2.0 * m_contrast * m_contrast * sum[0] / double(desc.dimensions().prod());
		return true;
	}

	bool GlAnisotropicDiffusionFilter::compute(const GlImage& input, GlImage& output)
	{
		const GL::Texture& source = input.texture();
		// The shader derives the voxel it reads from the target's size, so both grids must match.
		if (!source.isValid() || !output.isValid() || source.size() != output.texture().size())
		{
			QV_LOG(Log::Error, "GL.AnisotropicDiffusionFilter", "Input and output must be images of the same dimensions");
			return false;
		}
		const bool is3D = source.is3D();
		auto& program = is3D ? m_program3D : m_program2D;
		if (!program)
			program = diffusionProgram(diffusionShader, is3D, m_framebuffer);
		// Float ping-pong images; every iteration reads the previous one.
		const ImageDescriptor desc = diffusionFloatDescriptor(input.descriptor());
		GlImage buffers[2] = {GlImage(desc, GL_R32F), GlImage(desc, GL_R32F)};
		// With a float input and a single iteration the input is read while the output is drawn,
		// so the two must not share a texture.
		const GlImage* from = &input;
		// The program's sampler is chosen by dimension, not element type, so integer textures are
		// turned into floats first.
		if (GL::InternalFormat::isIntegerFormat(input.internalFormat()))
		{
			// The first iteration reads buffers[1] and writes buffers[0].
			if (!m_floatCopy)
				m_floatCopy = std::make_unique<GlFloatCopy>();
			if (!m_floatCopy->compute(input, buffers[1]))
				return false;
			from = &buffers[1];
		}
		// The squared gradients of every iteration, in one image made at the first.
		std::unique_ptr<GlImage> gradient;
		bool ok = true;
		// Zero iterations still make one pass, with u_copy set, so that the output receives the
		// input's values.
		for (int i = 0; i < std::max(1, m_iterations) && ok; ++i)
		{
			double kSquared = 0.0;
			// This enables and disables a program of its own, so it must come before the enable()
			// below. It measures `from`, so a measured scale follows the image as it is smoothed.
			if (m_iterations > 0 && !edgeScaleSquared(*from, gradient, kSquared))
				return false;
			// A pass must not read the texture it draws to. Three iterations on a float input go
			// from input to buffers[0], to buffers[1], to output.
			GlImage& to = i + 1 >= m_iterations ? output : buffers[i % 2];
			if (!program->enable())
				return false;
			program->setArgument("u_input", from->texture());
			program->setArgument("u_kSquared", kSquared);
			// An explicit step becomes unstable when too long, and the limit is lower with the 6
			// neighbours of 3D than with the 4 of 2D.
			program->setArgument("u_timeStep", timeStep(is3D));
			program->setArgument("u_copy", m_iterations == 0);
			ok = program->compute(to.texture());
			program->disable();
			from = &to;
		}
		// Only the last iteration draws to `output`, so after an earlier failure it still holds
		// its old content.
		return ok;
	}
}
