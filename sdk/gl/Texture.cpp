/*
 * Owns one GL texture through its id and fills, copies, uploads and reads it by direct state
 * access, without binding it. An id of 0 means there is no GL object; transfers and clears then do
 * nothing or return false. Methods that touch GL first ask for a current context. Region methods
 * clip against bounds(), which is empty for an invalid texture, so one emptiness test covers both
 * cases.
 */
#include "sdk/gl/Texture.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/InternalFormat.h"
#include "sdk/lib/algorithm/Progress.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <utility>

namespace Quorvane::GL
{
	Texture::Texture(unsigned int internalFormat, const Eigen::Vector3i& size, unsigned int target)
		: m_target(target ? target : (size.z() > 1 ? GL_TEXTURE_3D : GL_TEXTURE_2D))
		, m_internalFormat(internalFormat)
		, m_size(size.cwiseMax(1))
	{
		if (!Context::ensureCurrent())
			return;
		glCreateTextures(m_target, 1, &m_id);
		if (m_target == GL_TEXTURE_3D || m_target == GL_TEXTURE_2D_ARRAY)
			glTextureStorage3D(m_id, 1, internalFormat, m_size.x(), m_size.y(), m_size.z());
		else
		{
			// A 2D texture has no depth, so the recorded size must drop it too: whole-texture
			// uploads, bounds() and the slice count in download() are taken from m_size.
			m_size.z() = 1;
			glTextureStorage2D(m_id, 1, internalFormat, m_size.x(), m_size.y());
		}
		// The default minification filter expects mipmaps; with this single level the texture
		// would be incomplete when sampled without a sampler object.
		glTextureParameteri(m_id, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTextureParameteri(m_id, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glTextureParameteri(m_id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		glTextureParameteri(m_id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
		glTextureParameteri(m_id, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
	}

	Texture::~Texture()
	{
		if (m_id && Context::ensureCurrent())
			glDeleteTextures(1, &m_id);
	}

	Texture::Texture(Texture&& other) noexcept
	{
		// The members still have their empty defaults, so the swap leaves the source without a GL
		// object.
		swapTexID(other);
	}

	Texture& Texture::operator=(Texture&& other) noexcept
	{
		if (this != &other)
		{
			// Takes the old texture out of this object and deletes it at the end of the block.
			// With ids 7 here and 9 in other, gone gets 7, this object ends with 9 and other with
			// 0.
			Texture gone(std::move(*this));
			swapTexID(other);
		}
		return *this;
	}

	bool Texture::is3D() const
	{
		return m_target == GL_TEXTURE_3D;
	}

	unsigned int Texture::clearFormat() const
	{
		if (InternalFormat::isDepthFormat(m_internalFormat))
			return GL_DEPTH_COMPONENT;
		if (InternalFormat::isStencilFormat(m_internalFormat))
			return GL_STENCIL_INDEX;
		if (InternalFormat::isDepthStencilFormat(m_internalFormat))
			return GL_DEPTH_STENCIL;
		// GL rejects a clear that mixes integer and non-integer formats, so integer textures need
		// their own pixel format.
		if (InternalFormat::isIntegerFormat(m_internalFormat))
			return GL_RGBA_INTEGER;
		return GL_RGBA;
	}

	void Texture::clearImpl(unsigned int format, unsigned int type, const void* data)
	{
		if (m_id && Context::ensureCurrent())
			glClearTexImage(m_id, 0, format, type, data);
	}

	Eigen::AlignedBox3i Texture::bounds() const
	{
		if (!m_id)
			return {};
		// The upper corner is the last texel, not one past it: a width of 4 gives x from 0 to 3.
		return Eigen::AlignedBox3i(Eigen::Vector3i::Zero(), m_size - Eigen::Vector3i::Ones());
	}

	void Texture::clearRegion(const Eigen::AlignedBox3i& box)
	{
		const Eigen::AlignedBox3i clipped = box.intersection(bounds());
		if (clipped.isEmpty() || !Context::ensureCurrent())
			return;
		// sizes() is max − min, so inclusive corners need one more: x from 2 to 5 is 3 + 1 = 4
		// texels.
		const Eigen::Vector3i extent = clipped.sizes() + Eigen::Vector3i::Ones();
		glClearTexSubImage(m_id, 0, clipped.min().x(), clipped.min().y(), clipped.min().z(), extent.x(), extent.y(),
						   extent.z(), clearFormat(), GL_UNSIGNED_BYTE, nullptr);
	}

	bool Texture::copyRegionFrom(const Texture& source, const Eigen::AlignedBox3i& box)
	{
		if (!m_id || !source.m_id || source.m_internalFormat != m_internalFormat)
			return false;
		// The box has the same position in both textures, so clipping to both bounds keeps the
		// read and the write within range.
		const Eigen::AlignedBox3i clipped = box.intersection(bounds()).intersection(source.bounds());
		if (clipped.isEmpty() || !Context::ensureCurrent())
			return false;
		const Eigen::Vector3i extent = clipped.sizes() + Eigen::Vector3i::Ones();
		glCopyImageSubData(source.m_id, source.m_target, 0, clipped.min().x(), clipped.min().y(), clipped.min().z(), m_id,
						   m_target, 0, clipped.min().x(), clipped.min().y(), clipped.min().z(), extent.x(), extent.y(),
						   extent.z());
		return true;
	}

	void Texture::upload(unsigned int format, unsigned int type, const void* data, const Eigen::Vector3i& offset,
						 const Eigen::Vector3i& extent)
	{
		if (!m_id || !Context::ensureCurrent())
			return;
		// Rows of odd byte widths (single-channel 8-bit images) are tightly packed.
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		if (is3D())
			glTextureSubImage3D(m_id, 0, offset.x(), offset.y(), offset.z(), extent.x(), extent.y(), extent.z(), format,
								type, data);
		else
			glTextureSubImage2D(m_id, 0, offset.x(), offset.y(), extent.x(), extent.y(), format, type, data);
	}

	void Texture::upload(unsigned int format, unsigned int type, const void* data)
	{
		upload(format, type, data, Eigen::Vector3i::Zero(), m_size);
	}

	bool Texture::download(unsigned int format, unsigned int type, void* data, std::size_t byteSize,
						   Progress* progress) const
	{
		if (!m_id || !Context::ensureCurrent())
			return false;
		// With GL's default alignment of 4, a row of 3 one-byte pixels would take 4 bytes and the
		// result would not be tightly packed.
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		// Errors left by earlier calls are discarded, so that the checks below report only this
		// read.
		while (glGetError() != GL_NO_ERROR)
		{
		}
		GLenum error = GL_NO_ERROR;
		if (!progress)
		{
			// Given the buffer size, GL raises an error instead of writing past the end of data.
			glGetTextureImage(m_id, 0, format, type, static_cast<GLsizei>(byteSize), data);
			error = glGetError();
		}
		else
		{
			// Slices are tightly packed one after the other, as the whole texture is read.
			const int slices = std::max(1, m_size.z());
			// 1000 bytes over 10 slices make 100 each, so slice 3 starts at byte 300.
			const std::size_t sliceBytes = byteSize / std::size_t(slices);
			Progress::Task task(progress, slices, "Reading back...");
			// Stops at the first failing slice; those already read stay in data although the
			// result is false.
			for (int z = 0; z < slices && error == GL_NO_ERROR; ++z, task.incrementStep())
			{
				glGetTextureSubImage(m_id, 0, 0, 0, z, m_size.x(), m_size.y(), 1, format, type,
									 static_cast<GLsizei>(sliceBytes), static_cast<unsigned char*>(data) + z * sliceBytes);
				error = glGetError();
			}
		}
		if (error != GL_NO_ERROR)
		{
			QV_LOG(Log::Error, "GL.Texture", "Cannot read the texture back (GL error " + std::to_string(error) + ")");
			return false;
		}
		return true;
	}

	void Texture::swapTexID(Texture& other) noexcept
	{
		// Only the handles and their descriptions change places, which needs no context; all four
		// must move together, as the later calls depend on target, format and size matching the
		// id.
		std::swap(m_id, other.m_id);
		std::swap(m_target, other.m_target);
		std::swap(m_internalFormat, other.m_internalFormat);
		std::swap(m_size, other.m_size);
	}
}
