/*
 * Runs a separable kernel over an image along x, then y, then z, each pass reading the texture the
 * previous one wrote. The setters check and store the kernels, box and border mode; compute reads
 * them at each call. Programs for 2D and 3D are created on first use and kept, as are the
 * intermediate textures while the image size stays the same. The source is read only by the first
 * pass and the target written only by the last.
 */
#include "sdk/gl/GlSeparableConvolutionFilter.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/Sampler.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	namespace
	{
		constexpr const char* convolutionCategory = "GL.SeparableConvolutionFilter";

		// One axis of the convolution; beyond the border the border voxel repeats, or zero follows.
		constexpr const char* convolutionPassShader = R"(
uniform GENERIC_SAMPLER u_input;
uniform int u_axis;
uniform int u_radius;
uniform float u_weights[63];
uniform bool u_zeroBorder;
out vec4 fragColor;
void main()
{
	ivec3 p = ivec3(floor(v_texCoord * vec3(u_targetSize)));
	ivec3 last = u_targetSize - ivec3(1);
	vec4 sum = vec4(0.0);
	for (int k = -u_radius; k <= u_radius; ++k)
	{
		ivec3 q = p;
		q[u_axis] += k;
		if (u_zeroBorder && (q[u_axis] < 0 || q[u_axis] > last[u_axis]))
			continue;
		q[u_axis] = clamp(q[u_axis], 0, last[u_axis]);
#ifdef IMAGE_3D
		sum += u_weights[k + u_radius] * texelFetch(u_input, q, 0);
#else
		sum += u_weights[k + u_radius] * texelFetch(u_input, q.xy, 0);
#endif
	}
	fragColor = sum;
}
)";
	}

	// Only the address of the own framebuffer is taken, which is allowed although that member is
	// constructed later.
	GlSeparableConvolutionFilter::GlSeparableConvolutionFilter(GL::Framebuffer* framebuffer)
		: m_framebuffer(framebuffer ? framebuffer : &m_ownFramebuffer)
	{
	}

	GlSeparableConvolutionFilter::~GlSeparableConvolutionFilter() = default;

	bool GlSeparableConvolutionFilter::setKernel(const std::vector<float>& weights)
	{
		return setKernels({weights, weights, weights});
	}

	bool GlSeparableConvolutionFilter::setKernels(const std::array<std::vector<float>, 3>& weights)
	{
		// An odd count gives the kernel a centre tap, and 63 is the length of the shader's weight
		// array. All axes are checked before anything is stored, so a refusal keeps the old
		// kernels.
		for (const std::vector<float>& axis : weights)
			if (axis.empty() || axis.size() % 2 == 0 || axis.size() > 63)
				return false;
		m_weights = weights;
		return true;
	}

	// Two textures let the middle pass of a volume read one while writing the other. A 2D image
	// uses only the first.
	bool GlSeparableConvolutionFilter::ensureIntermediates(const Eigen::Vector3i& size)
	{
		for (auto* texture : {&m_first, &m_second})
			if (!*texture || (*texture)->size() != size)
				*texture = std::make_unique<GL::Texture>(GL_RGBA32F, size);
		return m_first->isValid() && m_second->isValid();
	}

	bool GlSeparableConvolutionFilter::compute(const GlImage& input, GlImage& output)
	{
		const GL::Texture& source = input.texture();
		GL::Texture& target = output.texture();
		if (!source.isValid() || !target.isValid() || source.size() != target.size())
		{
			QV_LOG(Log::Error, convolutionCategory, "Input and output must be images of the same dimensions");
			return false;
		}
		const bool is3D = source.is3D();
		auto& program = is3D ? m_program3D : m_program2D;
		if (!program)
		{
			program = std::make_unique<GL::ImageProgram>(GL::ShaderSource::fromText(convolutionPassShader),
														 GL::ImageProgram::genericSamplerDefine(is3D));
			program->setFBO(m_framebuffer);
			program->setClearOutputEnabled(false);
		}
		const Eigen::AlignedBox3i whole = source.bounds();
		// A box that lies wholly outside the image leaves an empty intersection, and compute then
		// returns false.
		const Eigen::AlignedBox3i box = m_subVolume.isEmpty() ? whole : m_subVolume.intersection(whole);
		// Enabling comes last in the condition, so an earlier failure leaves no program to
		// disable.
		if (box.isEmpty() || !ensureIntermediates(source.size()) || !program->enable())
			return false;

		const int axes = is3D ? 3 : 2;
		// Integer division drops the centre tap: 5 weights give a radius of 2.
		const auto radius = [this](int axis) { return int(m_weights[size_t(axis)].size()) / 2; };
		program->setArgument("u_zeroBorder", m_zeroBorder);
		const GL::Texture* from = &source;
		bool ok = true;
		for (int axis = 0; axis < axes && ok; ++axis)
		{
			// This pass must cover what the later passes read along their axes.
			Eigen::AlignedBox3i passBox = box;
			for (int later = axis + 1; later < axes; ++later)
			{
				// With 5 taps and a box of 10 to 20 on each axis, the x pass covers 8 to 22 in y
				// and z, the y pass 8 to 22 in z only, and the z pass just the box.
				passBox.min()[later] -= radius(later);
				passBox.max()[later] += radius(later);
			}
			// Margins past the border can be cut, because the shader clamps or skips reads there.
			passBox = passBox.intersection(whole);
			GL::Texture* to = axis == axes - 1 ? &target : (axis % 2 == 0 ? m_first.get() : m_second.get());
			program->setArgument("u_radius", radius(axis));
			program->setArgument("u_weights", std::span<const float>(m_weights[size_t(axis)]));
			program->setArgument("u_axis", axis);
			program->setArgument("u_input", *from);
			ok = program->compute(*to, passBox);
			program->unbindImages();
			from = to;
		}
		// A failed pass ends the loop instead of returning, so the program is disabled in that
		// case too.
		program->disable();
		return ok;
	}
}
