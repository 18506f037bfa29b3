#pragma once
// An image held as a GL texture (2D, or 3D when it has more than one slice), with the image
// model's descriptor. Texture formats by element type, one to four channels (R, RG, RGB, RGBA):
// - unsigned 8 and 16 bit: normalised (R8…, R16…), read by shaders as v / 255 and v / 65535; a
//   1-channel uint8 label frame is an R8 texture, so programs see a label as label / 255;
// - signed and unsigned 32 bit: integer textures (R32I…, R32UI…), read through integer samplers;
// - signed 8 and 16 bit, float and double: 32-bit float textures holding the values themselves
//   (GL has no 64-bit textures: doubles are rounded to float); 16-bit float: R16F….
// Upload and download convert where GL cannot, so a round trip gives back every value that the
// texture format holds exactly.

#include "sdk/gl/Texture.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImage.h"

#include <memory>

namespace Quorvane
{
	class GlImage : public Image, public SharedImage::GpuSide
	{
	public:
		/// A texture for `descriptor`; `internalFormat` 0 picks the format above. With `data` (a
		/// CPU buffer of the descriptor's type and size) the texture is filled, else left undefined.
		explicit GlImage(const ImageDescriptor& descriptor, unsigned int internalFormat = 0, const void* data = nullptr);
		/// A texture holding a copy of `image`.
		explicit GlImage(const MemImage& image);

		/// Whether the texture exists (valid descriptor, context, supported channel count).
		bool isValid() const { return m_texture.isValid(); }
		GL::Texture& texture() { return m_texture; }
		const GL::Texture& texture() const { return m_texture; }
		operator GL::Texture&() { return m_texture; }
		operator const GL::Texture&() const { return m_texture; }
		unsigned int texID() const { return m_texture.id(); }
		unsigned int internalFormat() const { return m_texture.internalFormat(); }

		/// Uploads the pixels of `image` (same dimensions and channel count; other element types
		/// are converted). False when the grid differs.
		bool update(const MemImage& image);
		/// Downloads into `target` (same dimensions and channels); values are converted to its
		/// element type, integers rounded and clamped to its range.
		bool download(MemImage& target) override { return download(target, nullptr); }
		/// As download(target), a step of `progress` (may be null) per slice read.
		bool download(MemImage& target, Progress* progress);
		/// A new CPU image of this descriptor with the texture's pixels; null on failure.
		std::unique_ptr<MemImage> download();
		Image& image() override { return *this; }

		/// Exchanges the textures of two images of the same dimensions, channels and format (for
		/// ping-pong rendering); false, nothing exchanged, otherwise.
		bool swapTexID(GlImage& other);

		/// The default texture format for an element type and channel count; 0 when none.
		static unsigned int defaultInternalFormat(PixelType type, int channels);
		/// What a shader reads for a stored value of 1 (1/255 and 1/65535 for the normalised formats).
		static double textureValueScale(PixelType type);
		/// The prefix of the GLSL sampler type that reads a texture of this element type: "i" and
		/// "u" for the integer textures of signed and unsigned 32-bit values, "" for the others.
		static const char* samplerPrefix(PixelType type);

	private:
		/// Pixel transfer of `type`: GL format and type, and whether values pass through floats on the CPU.
		struct Transfer
		{
			unsigned int format = 0;
			unsigned int type = 0;
			bool viaFloat = false;
		};
		Transfer transferFor(PixelType type) const;
		bool upload(const ImageDescriptor& sourceDescriptor, const void* data);

		GL::Texture m_texture;
	};
}
