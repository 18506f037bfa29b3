#include "sdk/gl/GlGuidedFilter.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/ShaderSource.h"
#include "sdk/lib/algorithm/Progress.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

namespace Quorvane
{
	namespace
	{
		constexpr const char* logCategory = "GL.GuidedFilter";
		/// Each pass runs in up to this many slabs, one progress step each.
		constexpr int kGuidedFilterSlabs = 32;

		// Fetch of a texel by integer position, in 2D or 3D, and the box loop over the window
		// clipped to the image (`u_radius` per axis; z only for volumes).
		constexpr const char* common = R"(
#ifdef IMAGE_3D
#define SAMPLER sampler3D
#define FETCH(s, p) texelFetch(s, p, 0)
#else
#define SAMPLER sampler2D
#define FETCH(s, p) texelFetch(s, p.xy, 0)
#endif
uniform int u_radius;
layout(location = 0) out vec4 q_result;
ivec3 here() { return ivec3(ivec2(gl_FragCoord.xy), u_slice); }
#define BOX_BEGIN(p) \
	ivec3 lo_ = max(here() - ivec3(u_radius, u_radius, RADIUS_Z), ivec3(0)); \
	ivec3 hi_ = min(here() + ivec3(u_radius, u_radius, RADIUS_Z), u_targetSize - 1); \
	for (int z_ = lo_.z; z_ <= hi_.z; ++z_) for (int y_ = lo_.y; y_ <= hi_.y; ++y_) for (int x_ = lo_.x; x_ <= hi_.x; ++x_) { \
		ivec3 p = ivec3(x_, y_, z_);
#define BOX_END }
)";

		// Window means of I, p, I² and I·p.
		constexpr const char* momentsPass = R"(
uniform SAMPLER u_guide;
uniform SAMPLER u_input;
void main()
{
	vec4 sum = vec4(0.0);
	float n = 0.0;
	BOX_BEGIN(p)
		float g = FETCH(u_guide, p).r;
		float v = FETCH(u_input, p).r;
		sum += vec4(g, v, g * g, g * v);
		n += 1.0;
	BOX_END
	q_result = sum / n;
}
)";

		// Window means of the coefficients a and b, then q = mean(a) · I + mean(b).
		constexpr const char* outputPass = R"(
uniform SAMPLER u_guide;
uniform SAMPLER u_moments;
uniform float u_epsilon;
void main()
{
	vec2 sum = vec2(0.0);
	float n = 0.0;
	BOX_BEGIN(p)
		vec4 m = FETCH(u_moments, p);
		float a = (m.w - m.x * m.y) / (m.z - m.x * m.x + u_epsilon);
		sum += vec2(a, m.y - a * m.x);
		n += 1.0;
	BOX_END
	vec2 mean = sum / n;
	q_result = vec4(mean.x * FETCH(u_guide, here()).r + mean.y);
}
)";

		std::string defines(bool is3D, int radius)
		{
			return std::string(is3D ? "#define IMAGE_3D\n" : "") + "#define RADIUS_Z " + std::to_string(is3D ? radius : 0) + "\n";
		}

		/// Runs `program` over `target` slab by slab along `axis`, waiting for each slab before its
		/// step is counted, so that the task moves with the work done.
		bool guidedFilterPass(GL::ImageProgram& program, GL::Texture& target, const Eigen::Vector3i& size, int axis,
							  int slabs, Progress::Task& task)
		{
			program.setClearOutputEnabled(false);
			for (int slab = 0; slab < slabs; ++slab)
			{
				Eigen::AlignedBox3i box(Eigen::Vector3i::Zero(), size - Eigen::Vector3i::Ones());
				box.min()[axis] = int(int64_t(size[axis]) * slab / slabs);
				box.max()[axis] = int(int64_t(size[axis]) * (slab + 1) / slabs) - 1;
				if (!program.compute(target, box))
					return false;
				glFinish();
				task.incrementStep();
			}
			return true;
		}
	}

	GlGuidedFilter::GlGuidedFilter(GL::Framebuffer* framebuffer)
		: m_framebuffer(framebuffer)
	{
	}

	GlGuidedFilter::~GlGuidedFilter() = default;

	bool GlGuidedFilter::compute(const GlImage& input, GlImage& output, Progress* progress)
	{
		const GlImage& guide = m_guide ? *m_guide : input;
		if (input.channels() != 1 || guide.channels() != 1 || guide.dimensions() != input.dimensions() ||
			output.dimensions() != input.dimensions())
		{
			QV_LOG(Log::Error, logCategory, "The guided filter needs one-channel images of one size");
			return false;
		}
		const bool is3D = input.slices() > 1;
		const int radius = std::max(m_size, 1) / 2;
		// Slabs of slices, or of rows for a 2D image.
		const Eigen::Vector3i size = input.dimensions();
		const int axis = is3D ? 2 : 1;
		const int slabs = std::clamp(size[axis], 1, kGuidedFilterSlabs);
		Progress::Task task(progress, 2 * slabs, "Filtering...");
		ImageDescriptor momentsDesc(PixelType::Float, size, 4);
		GlImage moments(momentsDesc);
		GL::ImageProgram first(GL::ShaderSource::fromText(std::string(common) + momentsPass), defines(is3D, radius));
		GL::ImageProgram second(GL::ShaderSource::fromText(std::string(common) + outputPass), defines(is3D, radius));
		if (!moments.isValid() || !first.isValid() || !second.isValid())
		{
			QV_LOG(Log::Error, logCategory, "The guided filter cannot run on this GPU");
			return false;
		}
		first.setFBO(m_framebuffer);
		second.setFBO(m_framebuffer);

		bool ok = first.enable();
		ok = ok && first.setArgument("u_radius", radius) && first.setArgument("u_guide", guide.texture()) &&
			 first.setArgument("u_input", input.texture()) &&
			 guidedFilterPass(first, moments.texture(), size, axis, slabs, task);
		first.disable();
		ok = ok && second.enable();
		ok = ok && second.setArgument("u_radius", radius) && second.setArgument("u_epsilon", m_epsilon) &&
			 second.setArgument("u_guide", guide.texture()) && second.setArgument("u_moments", moments.texture()) &&
			 guidedFilterPass(second, output.texture(), size, axis, slabs, task);
		second.disable();
		if (!ok)
			QV_LOG(Log::Error, logCategory, "The guided filter failed on the GPU");
		return ok;
	}
}
