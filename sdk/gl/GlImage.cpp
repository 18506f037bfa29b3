/*
 * Keeps an image as a GL texture and moves its pixels to and from CPU memory. The constructor
 * settles on a format and creates the texture; upload and download then both ask transferFor how
 * GL should treat the CPU side. Where GL would alter the values or lacks the type, a temporary
 * float buffer sits in between. Integer textures exchange data with integer element types only.
 * The size checks sit in update, download and swapTexID, because the private upload makes none.
 */
#include "sdk/gl/GlImage.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/InternalFormat.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr const char* glImageCategory = "GlImage";

		// Counts outside 1 to 4 are clamped: 0 gives the one-channel format, 5 the four-channel
		// one. Integer textures need the _INTEGER formats, as GL rejects a transfer that mixes the
		// two kinds.
		unsigned int channelFormat(int channels, bool integer)
		{
			static const GLenum plain[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
			static const GLenum integers[4] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
			const int i = channels < 1 ? 0 : (channels > 4 ? 3 : channels - 1);
			return integer ? integers[i] : plain[i];
		}

		/// Stores `value` as T, rounding and clamping for integer types.
		template <typename T>
		T fromFloat(float value)
		{
			if constexpr (std::is_integral_v<T>)
			{
				// NaN would pass through the clamp below, and casting it to an integer is
				// undefined.
				if (std::isnan(value))
					return T(0);
				// Works in double because float cannot hold the 32-bit maxima exactly. For
				// uint8_t, 300.2 becomes 300 and then 255, while -3.7 becomes -4 and then 0.
				const double rounded = std::nearbyint(static_cast<double>(value));
				return static_cast<T>(std::clamp(rounded, static_cast<double>(std::numeric_limits<T>::lowest()),
												 static_cast<double>(std::numeric_limits<T>::max())));
			}
			else
				return static_cast<T>(value);
		}
	}

	unsigned int GlImage::defaultInternalFormat(PixelType type, int channels)
	{
		if (channels < 1 || channels > 4)
			return 0;
		const int i = channels - 1;
		static const GLenum unorm8[4] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
		static const GLenum unorm16[4] = {GL_R16, GL_RG16, GL_RGB16, GL_RGBA16};
		static const GLenum int32[4] = {GL_R32I, GL_RG32I, GL_RGB32I, GL_RGBA32I};
		static const GLenum uint32[4] = {GL_R32UI, GL_RG32UI, GL_RGB32UI, GL_RGBA32UI};
		static const GLenum float16[4] = {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F};
		static const GLenum float32[4] = {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
		switch (type)
		{
		case PixelType::UByte: return unorm8[i];
		case PixelType::UShort: return unorm16[i];
		case PixelType::Int: return int32[i];
		case PixelType::UInt: return uint32[i];
		case PixelType::HFloat: return float16[i];
		// Signed 8 and 16-bit values fit a 32-bit float exactly, so those two types lose nothing
		// here.
		case PixelType::Byte:
		case PixelType::Short:
		case PixelType::Float:
		case PixelType::Double: return float32[i];
		case PixelType::Unknown: break;
		}
		return 0;
	}

	// Dividing a shader's reading by this gives back the stored value: a UByte 51 is read as 51 /
	// 255 = 0.2. This holds for the default formats, not for an explicit internal format of
	// another kind.
	double GlImage::textureValueScale(PixelType type)
	{
		switch (type)
		{
		case PixelType::UByte: return 1.0 / 255.0;
		case PixelType::UShort: return 1.0 / 65535.0;
		default: return 1.0;
		}
	}

	// Must stay in step with defaultInternalFormat: Int and UInt are the types it maps to integer
	// textures, which GLSL reads through isampler and usampler types.
	const char* GlImage::samplerPrefix(PixelType type)
	{
		return type == PixelType::Int ? "i" : type == PixelType::UInt ? "u" : "";
	}

	GlImage::GlImage(const ImageDescriptor& descriptor, unsigned int internalFormat, const void* data)
		: Image(descriptor)
	{
		const unsigned int format = internalFormat ? internalFormat : defaultInternalFormat(descriptor.pixelType, descriptor.channels);
		if (!descriptor.isValid() || format == 0)
		{
			QV_LOG(Log::Error, glImageCategory, "Cannot hold an image of this type or channel count as a texture");
			return;
		}
		m_texture = GL::Texture(format, descriptor.dimensions());
		if (data)
			upload(descriptor, data);
	}

	GlImage::GlImage(const MemImage& image)
		: GlImage(image.descriptor(), 0, image.pointer())
	{
	}

	// The texture decides between integer and plain formats, while `type` describes the CPU
	// buffer. The switch picks the GL type for a direct transfer; the check after it may replace
	// that with floats.
	GlImage::Transfer GlImage::transferFor(PixelType type) const
	{
		const bool integer = GL::InternalFormat::isIntegerFormat(m_texture.internalFormat());
		Transfer t;
		t.format = channelFormat(channels(), integer);
		switch (type)
		{
		case PixelType::UByte: t.type = GL_UNSIGNED_BYTE; break;
		case PixelType::UShort: t.type = GL_UNSIGNED_SHORT; break;
		case PixelType::Float:
		case PixelType::HFloat: t.type = GL_FLOAT; break;
		case PixelType::Byte: t.type = GL_BYTE; break;
		case PixelType::Short: t.type = GL_SHORT; break;
		case PixelType::Int: t.type = GL_INT; break;
		case PixelType::UInt: t.type = GL_UNSIGNED_INT; break;
		default: break;
		}
		// GL would normalise signed and 32-bit integers into float formats, and has no double
		// transfer: those values pass through floats on the CPU instead.
		const bool direct = integer ? Utils::isIntegralPixelType(type)
									: (type == PixelType::UByte || type == PixelType::UShort ||
									   type == PixelType::Float || type == PixelType::HFloat);
		// For example, a Short of -5 sent as GL_SHORT would reach a float texture as about
		// -0.00015; sent as a float it stays -5. With an integer texture this branch marks a
		// combination that upload and download refuse.
		if (!direct)
		{
			t.type = GL_FLOAT;
			t.viaFloat = true;
			if (integer)
				t.format = channelFormat(channels(), false);
		}
		return t;
	}

	// `data` must cover the whole texture in the element type of `source`. The constructor passes
	// its own descriptor, and update compares the grids first.
	bool GlImage::upload(const ImageDescriptor& source, const void* data)
	{
		if (!isValid() || !data)
			return false;
		const Transfer t = transferFor(source.pixelType);
		if (t.viaFloat && GL::InternalFormat::isIntegerFormat(m_texture.internalFormat()))
		{
			QV_LOG(Log::Error, glImageCategory, "Cannot upload non-integer values into an integer texture");
			return false;
		}
		if (!t.viaFloat)
			m_texture.upload(t.format, t.type, data);
		else
		{
			// One float per element. Integers beyond 2^24 are rounded here, so 16777217 becomes
			// 16777216.
			std::vector<float> values(source.elementCount());
			Utils::typeSwitch(source.pixelType, [&]<typename T>() {
				const T* in = static_cast<const T*>(data);
				std::transform(in, in + values.size(), values.begin(), [](T v) { return static_cast<float>(v); });
			});
			m_texture.upload(t.format, t.type, values.data());
		}
		// Other threads' contexts see the new texels only once the commands are submitted.
		glFlush();
		return true;
	}

	bool GlImage::update(const MemImage& image)
	{
		if (image.dimensions() != dimensions() || image.channels() != channels())
		{
			QV_LOG(Log::Error, glImageCategory, "Cannot update a texture from an image of another size");
			return false;
		}
		return upload(image.descriptor(), image.pointer());
	}

	bool GlImage::download(MemImage& target, Progress* progress)
	{
		if (!isValid() || target.dimensions() != dimensions() || target.channels() != channels())
		{
			QV_LOG(Log::Error, glImageCategory, "Cannot download a texture into an image of another size");
			return false;
		}
		// A worker thread without a context reads through its own context, shared with the others.
		GL::ContextGuard context;
		if (!context.isValid())
			return false;
		// The target's element type picks the transfer, so it may differ from the type in this
		// image's descriptor.
		const Transfer t = transferFor(target.type());
		if (!t.viaFloat)
			return m_texture.download(t.format, t.type, target.pointer(), target.byteSize(), progress);
		if (GL::InternalFormat::isIntegerFormat(m_texture.internalFormat()))
		{
			QV_LOG(Log::Error, glImageCategory, "Cannot download an integer texture into a non-integer image");
			return false;
		}
		std::vector<float> values(target.descriptor().elementCount());
		if (!m_texture.download(t.format, t.type, values.data(), values.size() * sizeof(float), progress))
			return false;
		// Reached only with a float buffer that was read completely, so a failed transfer leaves
		// the target's pixels unconverted and untouched.
		Utils::typeSwitch(target.type(), [&]<typename T>() {
			T* out = static_cast<T*>(target.pointer());
			std::transform(values.begin(), values.end(), out, [](float v) { return fromFloat<T>(v); });
		});
		return true;
	}

	std::unique_ptr<MemImage> GlImage::download()
	{
		std::unique_ptr<MemImage> image = MemImage::create(descriptor());
		if (!image || !download(*image))
			return nullptr;
		return image;
	}

	bool GlImage::swapTexID(GlImage& other)
	{
		// Each image keeps its own descriptor, so the exchanged textures must match in shape and
		// format or the descriptors would no longer describe them.
		if (other.dimensions() != dimensions() || other.channels() != channels() ||
			other.internalFormat() != internalFormat())
		{
			QV_LOG(Log::Error, glImageCategory, "Cannot exchange the textures of differently shaped images");
			return false;
		}
		m_texture.swapTexID(other.m_texture);
		return true;
	}
}
