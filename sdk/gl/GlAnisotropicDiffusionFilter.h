#pragma once
// Edge-preserving smoothing on the GPU: gradient anisotropic (Perona-Malik) diffusion. Each
// iteration moves every voxel towards its axis neighbours by the time step times the sum of the
// neighbour differences, each weighted by the conductance exp(−|∇I|² / K²), where |∇I| is the
// gradient magnitude half way to that neighbour. So flat regions are smoothed while edges whose
// gradient is well above K stay.
//
// The contrast is the conductance parameter κ of the common gradient anisotropic diffusion: by
// default K² = 2 κ² · mean |∇I|² of the image (central differences, recomputed every iteration),
// so κ is relative to the image's own gradients and means the same for any value scale. A
// caller that knows the intensity span its edges are judged in fixes K = κ · span instead.
// Distances are in voxels; borders repeat the edge voxel (no flux across the border). An integer
// input is read through a float copy of its values.

#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/ImageProgram.h"

#include <algorithm>
#include <memory>

namespace Quorvane
{
	class GlFloatCopy;
	class GlImage;
	class GlReduction;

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
		/// Fixes the edge scale to contrast × `range` (values as the shader reads them) instead of
		/// the image's mean gradient; a range of 0 or less goes back to the mean gradient.
		void setValueRange(double range) { m_valueRange = range; }
		int smoothingKernelSize() const { return m_smoothingKernelSize; }
		int sharpenKernelSize() const { return m_sharpenKernelSize; }
		double sharpenWeight() const { return m_sharpenWeight; }

		/// The explicit time step: 1 / (2 · dimensions + 1), within the scheme's stability bound.
		static double timeStep(bool is3D) { return is3D ? 1.0 / 7.0 : 1.0 / 5.0; }

		/// Filters the first channel of `input` into `output` (same dimensions); false on failure.
		bool compute(const GlImage& input, GlImage& output);

	private:
		/// K² for the next iteration on `image`: fixed by the value range, or from its mean gradient
		/// (squared gradients written into `gradient`, made on first use).
		bool edgeScaleSquared(const GlImage& image, std::unique_ptr<GlImage>& gradient, double& kSquared);

		GL::Framebuffer* m_framebuffer;
		GL::Framebuffer m_ownFramebuffer;
		int m_smoothingKernelSize;
		int m_iterations;
		double m_contrast;
		int m_sharpenKernelSize;
		double m_sharpenWeight;
		double m_valueRange = 0.0;
		std::unique_ptr<GL::ImageProgram> m_program2D;
		std::unique_ptr<GL::ImageProgram> m_program3D;
		std::unique_ptr<GL::ImageProgram> m_gradient2D;
		std::unique_ptr<GL::ImageProgram> m_gradient3D;
		std::unique_ptr<GlReduction> m_sum;
		/// Reads an integer input into a float image first: the programs fetch through float samplers.
		std::unique_ptr<GlFloatCopy> m_floatCopy;
	};
}
