#pragma once
// A mask given voxel by voxel: the voxels whose first channel is not zero take part. It is held on
// the CPU as an unsigned 8-bit image, on the GPU as a texture, or both; each side is made from the
// other when first asked for, so CPU algorithms and shaders can share one mask.

#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlMask.h"
#include "sdk/lib/image/TypedImage.h"

#include <cstdint>
#include <memory>

namespace Quorvane::GL
{
	class Sampler;
}

namespace Quorvane
{
	class ExplicitMask : public GlMask
	{
	public:
		/// A mask over `mask`, an unsigned 8-bit image of the frame's grid (0 = outside).
		explicit ExplicitMask(std::unique_ptr<TypedImage<std::uint8_t>> mask);
		~ExplicitMask() override;

		/// A mask holding a copy of `image`'s texture; null when the copy cannot be made.
		static std::unique_ptr<ExplicitMask> convert(const GlImage& image);
		/// A mask holding a copy of `image`; null when it has no pixels.
		static std::unique_ptr<ExplicitMask> convert(const TypedImage<std::uint8_t>& image);

		/// Frames of the mask's dimensions.
		bool isCompatible(const SharedImage& image) const override;
		std::string includeCodeSubstitution() const override;
		int setIncludeArguments(GL::Program& program, const std::string& name) override;

		/// The mask on the GPU, uploaded on first use (needs a current context).
		const GlImage& image() const;
		/// The mask as a one-channel unsigned 8-bit image, downloaded on first use: any non-zero
		/// texture value becomes 1.
		const TypedImage<std::uint8_t>& maskImageTyped() const;

	protected:
		void writeMaskImage(const SharedImage& image, TypedImage<std::uint8_t>& out) const override;

	private:
		explicit ExplicitMask(std::unique_ptr<GlImage> image);
		const ImageDescriptor& descriptor() const;

		mutable std::unique_ptr<TypedImage<std::uint8_t>> m_mem;
		mutable std::unique_ptr<GlImage> m_image;
		std::unique_ptr<GL::Sampler> m_nearest;
	};
}
