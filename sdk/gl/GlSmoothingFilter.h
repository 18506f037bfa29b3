#pragma once
// Gaussian smoothing on the GPU, as a separable convolution.

#include "sdk/gl/GlSeparableConvolutionFilter.h"

namespace Quorvane
{
	class GlSmoothingFilter : public GlSeparableConvolutionFilter
	{
	public:
		explicit GlSmoothingFilter(GL::Framebuffer* framebuffer = nullptr, int kernelSize = 9);

		/// A normalised Gaussian of `size` taps (made odd, 1 to 63) and standard deviation `sigma`
		/// in pixels; a sigma ≤ 0 derives one from the size, 0.3 · ((size − 1) / 2 − 1) + 0.8.
		void setKernel(int size, double sigma);
		/// Per axis a normalised Gaussian of standard deviation `sigmas[i]` pixels over
		/// 2 · ceil(3 σ) + 1 taps, at most `maxSize` (made odd, 1 to 63); σ ≤ 0 leaves the axis
		/// unsmoothed. `sigma()` then gives the x axis's.
		void setKernels(const Eigen::Vector3d& sigmas, int maxSize);
		int kernelSize() const { return int(kernel().size()); }
		double sigma() const { return m_sigma; }

	private:
		double m_sigma = 0.0;
	};
}
