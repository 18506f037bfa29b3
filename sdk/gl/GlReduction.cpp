/*
 * Folds an image along x in a shader and along y and z on the CPU. The define text drives the
 * work: it selects the program to build or reuse, and the program's defines in turn select the
 * mask inclusion that goes with it. Both caches live as long as the object, so repeated calls with
 * the same kinds of input reuse them. Within a call the mask is attached first, then the program
 * is enabled, given its arguments, run and disabled before the texels are read back.
 */
#include "sdk/gl/GlReduction.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/InternalFormat.h"

#include <epoxy/gl.h>

#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		constexpr const char* reductionCategory = "GL.Reduction";

		// Each output texel (y, z) folds row y of slice z. Alpha counts the admitted voxels, so
		// that empty rows do not contribute their neutral minimum or maximum.
		constexpr const char* reductionRowShader = R"(
#include "mask"
uniform IMAGE_SAMPLER u_image;
#ifdef WEIGHTED
uniform WEIGHT_SAMPLER u_weights;
#endif
uniform ivec3 u_imageSize;
out vec4 fragColor;
#ifdef IS_3D
#define FETCH(t, p) texelFetch(t, p, 0)
#else
#define FETCH(t, p) texelFetch(t, (p).xy, 0)
#endif
void main()
{
	int y = int(floor(v_texCoord.x * float(u_targetSize.x)));
	int z = int(floor(v_texCoord.y * float(u_targetSize.y)));
	vec4 result = vec4(OPERATION_NEUTRAL);
	float count = 0.0;
	for (int x = 0; x < u_imageSize.x; ++x)
	{
		ivec3 p = ivec3(x, y, z);
		if (!mask((vec3(p) + 0.5) / vec3(u_imageSize)))
			continue;
		vec4 v = vec4(FETCH(u_image, p));
#ifdef WEIGHTED
		v *= float(FETCH(u_weights, p).r);
#endif
		result = OPERATION(result, v);
		count += 1.0;
	}
	fragColor = vec4(result.rgb, count);
}
)";

		// GLSL needs a sampler type that matches the texture format. Normalised and float formats
		// take the plain sampler, so a UInt volume in an integer format becomes usampler3D while a
		// float volume stays sampler3D.
		std::string reductionSamplerPrefix(const GlImage& image)
		{
			if (!GL::InternalFormat::isIntegerFormat(image.internalFormat()))
				return "";
			return image.descriptor().pixelType == PixelType::UInt ? "u" : "i";
		}
	}

	GlReduction::GlReduction(int operation)
		: m_operation(operation)
	{
	}

	GlReduction::~GlReduction() = default;

	// The define text is also the cache key, so whatever changes the shader source must appear in
	// it. The returned program stays owned by the map.
	GL::ImageProgram* GlReduction::program(const GlImage& image, const GlImage* weights)
	{
		const bool is3D = image.texture().is3D();
		std::string defines = std::string("#define IMAGE_SAMPLER ") + reductionSamplerPrefix(image) +
							  (is3D ? "sampler3D\n#define IS_3D\n" : "sampler2D\n");
		if (weights)
			defines += "#define WEIGHTED\n#define WEIGHT_SAMPLER " + reductionSamplerPrefix(*weights) +
					   (weights->texture().is3D() ? "sampler3D\n" : "sampler2D\n");
		switch (m_operation)
		{
		case Min:
			// The neutral value lies near the top of the float range, about 3.4e38, so ordinary
			// voxel values replace it at the first comparison.
			defines += "#define OPERATION min\n#define OPERATION_NEUTRAL 3.0e38\n";
			break;
		case Max:
			defines += "#define OPERATION max\n#define OPERATION_NEUTRAL -3.0e38\n";
			break;
		default:
			defines += "#define OPERATION(a, b) ((a) + (b))\n#define OPERATION_NEUTRAL 0.0\n";
		}
		// Indexing inserts a null pointer for a new key, which marks a program still to be
		// created.
		auto& slot = m_programs[defines];
		if (!slot)
		{
			// The source includes "mask", which reduce supplies through useInclude before it
			// enables the program.
			slot = std::make_unique<GL::ImageProgram>(GL::ShaderSource::fromText(reductionRowShader), defines, true,
													  GL::ImageProgram::NormalizedTexCoords, GL::CompileManually);
			slot->setFBO(&m_framebuffer);
			slot->setClearOutputEnabled(false);
		}
		return slot.get();
	}

	std::vector<double> GlReduction::reduce(const GlImage& image, GlMask* mask, const GlImage* weights)
	{
		if (!image.isValid() || (weights && (!weights->isValid() || weights->texture().size() != image.texture().size())))
		{
			QV_LOG(Log::Error, reductionCategory, "Cannot reduce: missing image, or weights of other dimensions");
			return {};
		}
		const Eigen::Vector3i size = image.texture().size();
		const int channels = std::min(image.descriptor().channels, 4);
		GL::ImageProgram* prog = program(image, weights);
		GlMask::Inclusion& inclusion = m_masks[prog->defines()];
		GlMask::useInclude(*prog, inclusion, mask, "mask");
		// One texel per row: a 64 x 32 x 10 image gives a 32 x 10 target, hence 320 texels to
		// combine.
		GL::Texture rows(GL_RGBA32F, {size.y(), size.z(), 1});
		// NaN stands for "no value yet" in a minimum or maximum; it remains if no row has an
		// admitted voxel.
		std::vector<double> result(channels, m_operation == Sum ? 0.0 : std::numeric_limits<double>::quiet_NaN());
		// Channels 0 to 2 in the first run; a fourth channel is moved into the first place by a swizzle.
		for (int run = 0; run < (channels == 4 ? 2 : 1); ++run)
		{
			// Alpha of the output carries the voxel count, which leaves room for three channels
			// per run. The fourth therefore needs a run of its own, read through red.
			if (run == 1)
				glTextureParameteri(image.texID(), GL_TEXTURE_SWIZZLE_R, GL_ALPHA);
			bool ok = prog->enable();
			if (ok)
			{
				inclusion.include->setIncludeArguments(*prog);
				prog->setArgument("u_image", image.texture());
				if (weights)
					prog->setArgument("u_weights", weights->texture());
				prog->setArgument("u_imageSize", size);
				ok = prog->compute(rows);
				prog->disable();
			}
			// The swizzle is a state of the caller's texture, so it is reset before the failure
			// check below can return.
			if (run == 1)
				glTextureParameteri(image.texID(), GL_TEXTURE_SWIZZLE_R, GL_RED);
			std::vector<float> texels(std::size_t(size.y()) * size.z() * 4);
			if (!ok || !rows.download(GL_RGBA, GL_FLOAT, texels.data(), texels.size() * sizeof(float)))
			{
				QV_LOG(Log::Error, reductionCategory, "The reduction program could not be run");
				return {};
			}
			// The second run fills only result[3], from the first component of each texel.
			const int first = run == 0 ? 0 : 3;
			const int count = run == 0 ? std::min(channels, 3) : 1;
			for (std::size_t row = 0; row < texels.size() / 4; ++row)
			{
				// A count of zero means the row still holds the neutral value. For a minimum, rows
				// of 5 (count 2), 3.0e38 (count 0) and 3 (count 7) give 3.
				if (texels[row * 4 + 3] == 0.0f)
					continue;
				for (int c = 0; c < count; ++c)
				{
					const double v = texels[row * 4 + c];
					double& r = result[first + c];
					if (m_operation == Sum)
						r += v;
					else if (std::isnan(r))
						r = v;
					else
						r = m_operation == Min ? std::min(r, v) : std::max(r, v);
				}
			}
		}
		return result;
	}
}
