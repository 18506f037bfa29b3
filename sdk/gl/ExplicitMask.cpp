#include "sdk/gl/ExplicitMask.h"

#include "sdk/gl/InternalFormat.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/Sampler.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	std::unique_ptr<ExplicitMask> ExplicitMask::convert(const GlImage& image)
	{
		if (!image.isValid())
			return nullptr;
		auto copy = std::make_unique<GlImage>(image.descriptor(), image.internalFormat());
		if (!copy->isValid() || !copy->texture().copyRegionFrom(image.texture(), image.texture().bounds()))
			return nullptr;
		return std::unique_ptr<ExplicitMask>(new ExplicitMask(std::move(copy)));
	}

	ExplicitMask::ExplicitMask(std::unique_ptr<GlImage> image)
		: m_image(std::move(image))
		, m_nearest(std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE))
	{
	}

	ExplicitMask::~ExplicitMask() = default;

	bool ExplicitMask::isCompatible(const SharedImage& image) const
	{
		return image.descriptor().dimensions() == m_image->descriptor().dimensions();
	}

	std::string ExplicitMask::includeCodeSubstitution() const
	{
		const GL::Texture& texture = m_image->texture();
		const bool integer = GL::InternalFormat::isIntegerFormat(texture.internalFormat());
		const std::string prefix = !integer ? "" : m_image->descriptor().pixelType == PixelType::UInt ? "u" : "i";
		const std::string sampler = prefix + (texture.is3D() ? "sampler3D" : "sampler2D");
		const std::string coord = texture.is3D() ? "texCoord" : "texCoord.xy";
		return "uniform " + sampler + " mask_texture;\nbool mask(vec3 texCoord) { return texture(mask_texture, " + coord +
			   ").r != 0" + (integer ? "" : ".0") + "; }\n";
	}

	int ExplicitMask::setIncludeArguments(GL::Program& program, const std::string& name)
	{
		program.setArgument(name + "_texture", m_image->texture(), *m_nearest);
		return 1;
	}
}
