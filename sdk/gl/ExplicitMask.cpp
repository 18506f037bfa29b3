/*
 * Keeps one mask in up to two forms, m_mem on the CPU and m_image on the GPU, and makes the absent
 * one from the other on demand. Construction sets one of them and neither is dropped later, so
 * there is always a source to convert from. Shaders get the lookup text from
 * includeCodeSubstitution and the texture it reads from setIncludeArguments.
 */
#include "sdk/gl/ExplicitMask.h"

#include "sdk/gl/InternalFormat.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/Sampler.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <stdexcept>

namespace Quorvane
{
	std::unique_ptr<ExplicitMask> ExplicitMask::convert(const GlImage& image)
	{
		if (!image.isValid())
			return nullptr;
		// The copy takes the source's internal format, so texels move unconverted, and later
		// changes to `image` do not reach the mask.
		auto copy = std::make_unique<GlImage>(image.descriptor(), image.internalFormat());
		if (!copy->isValid() || !copy->texture().copyRegionFrom(image.texture(), image.texture().bounds()))
			return nullptr;
		// The constructor taking a GlImage is private, out of reach of std::make_unique.
		return std::unique_ptr<ExplicitMask>(new ExplicitMask(std::move(copy)));
	}

	std::unique_ptr<ExplicitMask> ExplicitMask::convert(const TypedImage<std::uint8_t>& image)
	{
		if (image.descriptor().byteSize() == 0)
			return nullptr;
		return std::make_unique<ExplicitMask>(image.clone());
	}

	ExplicitMask::ExplicitMask(std::unique_ptr<TypedImage<std::uint8_t>> mask)
		: m_mem(std::move(mask))
	{
		// With a null mask both forms would be absent and descriptor() would dereference null.
		if (!m_mem)
			throw std::invalid_argument("ExplicitMask needs a mask image");
	}

	ExplicitMask::ExplicitMask(std::unique_ptr<GlImage> image)
		: m_image(std::move(image))
	{
	}

	ExplicitMask::~ExplicitMask() = default;

	const ImageDescriptor& ExplicitMask::descriptor() const
	{
		return m_mem ? m_mem->descriptor() : m_image->descriptor();
	}

	bool ExplicitMask::isCompatible(const SharedImage& image) const
	{
		return image.descriptor().dimensions() == descriptor().dimensions();
	}

	const GlImage& ExplicitMask::image() const
	{
		if (!m_image)
			m_image = std::make_unique<GlImage>(*m_mem);
		return *m_image;
	}

	const TypedImage<std::uint8_t>& ExplicitMask::maskImageTyped() const
	{
		if (!m_mem)
		{
			// Download in the texture's own element type so normalised and integer formats alike
			// give "not zero" exactly where a shader's mask() is true.
			ImageDescriptor bytes = m_image->descriptor();
			bytes.pixelType = PixelType::UByte;
			bytes.channels = 1;
			m_mem = std::make_unique<TypedImage<std::uint8_t>>(bytes, true);
			if (const auto downloaded = m_image->download())
			{
				const std::size_t voxels = std::size_t(bytes.dimensions().prod());
				const std::size_t channels = std::size_t(downloaded->descriptor().channels);
				std::uint8_t* out = m_mem->pointer();
				// Channels lie interleaved: with 4 of them, voxel 2 is judged by value 8, its
				// first. Comparing before narrowing keeps a value such as 0.2 inside the mask,
				// where a cast to a byte would make it 0.
				for (std::size_t i = 0; i < voxels; ++i)
					out[i] = downloaded->valueAt(i * channels) != 0.0 ? 1 : 0;
			}
		}
		return *m_mem;
	}

	void ExplicitMask::writeMaskImage(const SharedImage&, TypedImage<std::uint8_t>& out) const
	{
		// A mask that lives only on the GPU is downloaded here. `out` must hold at least the
		// mask's byteSize().
		const auto& mask = maskImageTyped();
		std::copy(mask.pointer(), mask.pointer() + mask.descriptor().byteSize(), out.pointer());
	}

	std::string ExplicitMask::includeCodeSubstitution() const
	{
		const GL::Texture& texture = image().texture();
		// Integer textures need an integer sampler type and an integer literal; a 3D float texture
		// gives "sampler3D" and "!= 0.0".
		const bool integer = GL::InternalFormat::isIntegerFormat(texture.internalFormat());
		const std::string prefix = !integer ? "" : image().descriptor().pixelType == PixelType::UInt ? "u" : "i";
		const std::string sampler = prefix + (texture.is3D() ? "sampler3D" : "sampler2D");
		const std::string coord = texture.is3D() ? "texCoord" : "texCoord.xy";
		return "uniform " + sampler + " mask_texture;\nbool mask(vec3 texCoord) { return texture(mask_texture, " + coord +
			   ").r != 0" + (integer ? "" : ".0") + "; }\n";
	}

	int ExplicitMask::setIncludeArguments(GL::Program& program, const std::string& name)
	{
		// Made here, not in the constructors, so a mask used only on the CPU needs no GL context.
		if (!m_nearest)
			m_nearest = std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE);
		// For the name "mask" this sets the mask_texture declared in the shader text. Nearest
		// sampling matters: a blend of 0 and 1 is not zero and would widen the mask.
		program.setArgument(name + "_texture", image().texture(), *m_nearest);
		return 1;
	}
}
