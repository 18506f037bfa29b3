#pragma once
// A mask given by an image: the voxels whose first channel is not zero take part.

#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlMask.h"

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
		/// A mask holding a copy of `image`'s texture; null when the copy cannot be made.
		static std::unique_ptr<ExplicitMask> convert(const GlImage& image);

		/// Frames of the mask's dimensions.
		bool isCompatible(const SharedImage& image) const override;
		std::string includeCodeSubstitution() const override;
		int setIncludeArguments(GL::Program& program, const std::string& name) override;

		const GlImage& image() const { return *m_image; }

	private:
		explicit ExplicitMask(std::unique_ptr<GlImage> image);
	public:
		~ExplicitMask() override;

	private:

		std::unique_ptr<GlImage> m_image;
		std::unique_ptr<GL::Sampler> m_nearest;
	};
}
