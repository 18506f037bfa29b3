/*
 * Renders an integer image into a float image of the same size, converting the first channel of
 * each texel and writing it to all output components. The formats are checked first, then one of
 * four programs is chosen by dimension and signedness. Each program is compiled when first needed
 * and kept for later calls.
 */
#include "sdk/gl/GlFloatCopy.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/InternalFormat.h"

namespace Quorvane
{
	namespace
	{
		constexpr const char* floatCopyCategory = "GL.FloatCopy";

		// texelFetch: integer textures have no filtering, and each target pixel reads its own.
		constexpr const char* floatCopyShader = R"(
uniform INPUT_SAMPLER u_input;
out vec4 fragColor;
void main()
{
	ivec3 voxel = ivec3(floor(v_texCoord * vec3(u_targetSize)));
#ifdef IMAGE_3D
	fragColor = vec4(float(texelFetch(u_input, voxel, 0).r));
#else
	fragColor = vec4(float(texelFetch(u_input, voxel.xy, 0).r));
#endif
}
)";
	}

	GlFloatCopy::GlFloatCopy() = default;

	GlFloatCopy::~GlFloatCopy() = default;

	bool GlFloatCopy::compute(const GlImage& input, GlImage& output)
	{
		const unsigned int format = input.internalFormat();
		// A float input is refused too, so callers have to test the format before asking for a
		// copy.
		if (!input.isValid() || !output.isValid() || input.texture().size() != output.texture().size() ||
			!GL::InternalFormat::isIntegerFormat(format) || GL::InternalFormat::isIntegerFormat(output.internalFormat()))
		{
			QV_LOG(Log::Error, floatCopyCategory,
				   "A float copy needs an integer image and a float image of the same dimensions");
			return false;
		}
		const bool is3D = input.texture().is3D();
		const bool isUnsigned = GL::InternalFormat::isUnsignedIntegerFormat(format);
		auto& program = m_programs[is3D][isUnsigned];
		if (!program)
		{
			// GLSL needs the sampler type to match the texture's signedness, or the fetched values
			// are undefined; an unsigned volume gets usampler3D, a signed 2D image isampler2D.
			const std::string sampler = std::string(isUnsigned ? "u" : "i") + (is3D ? "sampler3D" : "sampler2D");
			program = std::make_unique<GL::ImageProgram>(GL::ShaderSource::fromText(floatCopyShader),
														 GL::ImageProgram::genericSamplerDefine(is3D) +
															 "#define INPUT_SAMPLER " + sampler + "\n");
		}
		if (!program->enable())
			return false;
		program->setArgument("u_input", input.texture());
		// The result is held back so that unbinding and disabling also happen when rendering
		// fails.
		const bool ok = program->compute(output.texture());
		program->unbindImages();
		program->disable();
		return ok;
	}
}
