#pragma once
// Reduction of an image on the GPU to one value per channel: sum, minimum or maximum over the
// voxels a mask admits (all without one), each voxel optionally weighted by the first channel of a
// second image. A program folds every row into one texel in float; the rows are combined in
// double on the CPU. Values are those the shaders read (normalised for 8- and 16-bit images).

#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/GlMask.h"
#include "sdk/gl/ImageProgram.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class GlImage;

	class GlReduction
	{
	public:
		enum Operation : int
		{
			Min = 0,
			Max = 1,
			Sum = 2
		};

		explicit GlReduction(int operation = Sum);
		virtual ~GlReduction();
		GlReduction(const GlReduction&) = delete;
		GlReduction& operator=(const GlReduction&) = delete;

		int operation() const { return m_operation; }

		/// One value per channel of `image` over the admitted voxels, each multiplied by `weights`
		/// (same dimensions) when given. Without admitted voxels the sum is 0 and the minimum and
		/// maximum are NaN. Empty (logged) when the inputs do not fit.
		std::vector<double> reduce(const GlImage& image, GlMask* mask = nullptr, const GlImage* weights = nullptr);

	private:
		GL::ImageProgram* program(const GlImage& image, const GlImage* weights);

		int m_operation;
		GL::Framebuffer m_framebuffer;
		std::map<std::string, std::unique_ptr<GL::ImageProgram>> m_programs;
		std::map<std::string, GlMask::Inclusion> m_masks;
	};
}
