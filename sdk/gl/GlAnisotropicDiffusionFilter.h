#pragma once
// Edge-preserving smoothing on the GPU (Perona-Malik diffusion): each iteration moves every voxel
// towards its axis neighbours, weighted by exp(−(difference / contrast)²), so flat regions are
// smoothed while strong edges stay. Differences are taken in the normalised values the shader
// reads, relative to a value range the caller gives.

#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/ImageProgram.h"

#include <memory>

namespace Quorvane
{
	class GlImage;

	class GlAnisotropicDiffusionFilter
	{
	public:
		/// Renders through `framebuffer` (not owned) when given. The smoothing and sharpen settings
		/// are kept for callers that read them back; the diffusion uses iterations and contrast.
		GlAnisotropicDiffusionFilter(GL::Framebuffer* framebuffer, int smoothingKernelSize, int iterations,
									 double contrast, int sharpenKernelSize, double sharpenWeight);
		~GlAnisotropicDiffusionFilter();

		void setIterations(int iterations) { m_iterations = std::max(0, iterations); }
		int iterations() const { return m_iterations; }
		double contrast() const { return m_contrast; }
		/// The span of values (as the shader reads them) the contrast is relative to; 1 by default.
		void setValueRange(double range) { m_valueRange = range; }
		int smoothingKernelSize() const { return m_smoothingKernelSize; }
		int sharpenKernelSize() const { return m_sharpenKernelSize; }
		double sharpenWeight() const { return m_sharpenWeight; }

		/// Filters the first channel of `input` into `output` (same dimensions); false on failure.
		bool compute(const GlImage& input, GlImage& output);

	private:
		GL::Framebuffer* m_framebuffer;
		GL::Framebuffer m_ownFramebuffer;
		int m_smoothingKernelSize;
		int m_iterations;
		double m_contrast;
		int m_sharpenKernelSize;
		double m_sharpenWeight;
		double m_valueRange = 1.0;
		std::unique_ptr<GL::ImageProgram> m_program2D;
		std::unique_ptr<GL::ImageProgram> m_program3D;
	};
}
