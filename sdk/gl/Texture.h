#pragma once
// An OpenGL texture with immutable storage of one mipmap level: 2D, or 3D when its depth is more
// than one (or a 3D target was asked for). Sampling state defaults to nearest and clamp to edge;
// programs usually override it with a `GL::Sampler`.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstddef>
#include <cstdint>

namespace Quorvane
{
	class Progress;
}

namespace Quorvane::GL
{
	/// The GL pixel type of a C++ element type, for clears and transfers.
	template <typename T>
	constexpr unsigned int pixelType();
	template <>
	constexpr unsigned int pixelType<std::int8_t>() { return 5120; }
	template <>
	constexpr unsigned int pixelType<std::uint8_t>() { return 5121; }
	template <>
	constexpr unsigned int pixelType<std::int16_t>() { return 5122; }
	template <>
	constexpr unsigned int pixelType<std::uint16_t>() { return 5123; }
	template <>
	constexpr unsigned int pixelType<std::int32_t>() { return 5124; }
	template <>
	constexpr unsigned int pixelType<std::uint32_t>() { return 5125; }
	template <>
	constexpr unsigned int pixelType<float>() { return 5126; }

	class Texture
	{
	public:
		/// An empty texture (no GL object).
		Texture() = default;
		/// A texture of `internalFormat` and `size` (width, height, depth). `target` 0 picks 2D for
		/// a depth of 1, else 3D. Needs a current context.
		Texture(unsigned int internalFormat, const Eigen::Vector3i& size, unsigned int target = 0);
		virtual ~Texture();
		Texture(Texture&& other) noexcept;
		Texture& operator=(Texture&& other) noexcept;
		Texture(const Texture&) = delete;
		Texture& operator=(const Texture&) = delete;

		bool isValid() const { return m_id != 0; }
		unsigned int id() const { return m_id; }
		unsigned int target() const { return m_target; }
		unsigned int internalFormat() const { return m_internalFormat; }
		const Eigen::Vector3i& size() const { return m_size; }
		int width() const { return m_size.x(); }
		int height() const { return m_size.y(); }
		int depth() const { return m_size.z(); }
		bool is3D() const;

		/// Fills the whole texture with `value`; the pixel format follows the internal format
		/// (depth, stencil, depth-stencil, integer, else RGBA).
		template <typename T>
		void clear(const Eigen::Matrix<T, 4, 1>& value)
		{
			clearImpl(clearFormat(), pixelType<T>(), value.data());
		}
		/// Fills the whole texture with the given pixel (format and type as for glClearTexImage).
		void clearImpl(unsigned int format, unsigned int type, const void* data);
		/// The pixel format `clear` uses for this texture's internal format.
		unsigned int clearFormat() const;
		/// Fills the texels of `box` (pixel indices, both corners included, clipped to the texture)
		/// with zero; nothing for an empty box.
		void clearRegion(const Eigen::AlignedBox3i& box);
		/// Copies the texels of `box` (clipped to both textures) from `source`, which must have the
		/// same internal format; false when it does not or nothing is left of the box.
		bool copyRegionFrom(const Texture& source, const Eigen::AlignedBox3i& box);
		/// The box of all texels.
		Eigen::AlignedBox3i bounds() const;

		/// Replaces the texels of the box at `offset` of `extent` with tightly packed pixels.
		void upload(unsigned int format, unsigned int type, const void* data, const Eigen::Vector3i& offset,
					const Eigen::Vector3i& extent);
		/// Replaces all texels with tightly packed pixels.
		void upload(unsigned int format, unsigned int type, const void* data);
		/// Reads all texels, tightly packed, into `data` of `byteSize` bytes; false when it does not fit.
		/// With `progress` the slices are read one by one, a step each, for a bar that moves while a
		/// deep texture is read; `byteSize` is then cut into equal slices, so it must be exactly the
		/// texture's bytes.
		bool download(unsigned int format, unsigned int type, void* data, std::size_t byteSize,
					  Progress* progress = nullptr) const;

		/// Exchanges the GL objects (and their format and size) of two textures.
		void swapTexID(Texture& other) noexcept;

	private:
		unsigned int m_id = 0;
		unsigned int m_target = 0;
		unsigned int m_internalFormat = 0;
		Eigen::Vector3i m_size = Eigen::Vector3i::Zero();
	};
}
