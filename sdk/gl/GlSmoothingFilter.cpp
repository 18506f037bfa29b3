/*
 * Computes normalised Gaussian weights on the CPU and hands them to the separable convolution base
 * class, which does the filtering.
 */
#include "sdk/gl/GlSmoothingFilter.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		/// Odd size from 1 to 63.
		int smoothingOddSize(int size)
		{
			// Clamping comes first, so an even 62 still grows only to 63 and the upper limit
			// holds.
			size = std::clamp(size, 1, 63);
			return size % 2 == 0 ? size + 1 : size;
		}

		std::vector<float> smoothingGaussian(int size, double sigma)
		{
			const int radius = size / 2;
			std::vector<float> weights(size_t(size), 1.0f);
			// A single tap returns before sigma is used as a divisor, so an axis with sigma 0 can
			// pass through here.
			if (radius == 0)
				return weights;
			double total = 0.0;
			for (int i = -radius; i <= radius; ++i)
				total += weights[size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
			for (float& w : weights)
				w = float(w / total);
			return weights;
		}
	}

	GlSmoothingFilter::GlSmoothingFilter(GL::Framebuffer* framebuffer, int kernelSize)
		: GlSeparableConvolutionFilter(framebuffer)
	{
		setKernel(kernelSize, -1.0);
	}

	void GlSmoothingFilter::setKernel(int size, double sigma)
	{
		size = smoothingOddSize(size);
		// Size 9 without a sigma gives 0.3 · (4 − 1) + 0.8 = 1.7.
		m_sigma = sigma > 0.0 ? sigma : 0.3 * ((size - 1) * 0.5 - 1.0) + 0.8;
		GlSeparableConvolutionFilter::setKernel(smoothingGaussian(size, m_sigma));
	}

	void GlSmoothingFilter::setKernels(const Eigen::Vector3d& sigmas, int maxSize)
	{
		maxSize = smoothingOddSize(maxSize);
		std::array<std::vector<float>, 3> weights;
		for (int axis = 0; axis < 3; ++axis)
		{
			const double sigma = sigmas[axis];
			// Sigma 1.5 gives 2 · 5 + 1 = 11 taps. The limit is applied in double, before the
			// cast, so a huge sigma cannot overflow int.
			const int size = sigma > 0.0 ? int(std::min(double(maxSize), 2.0 * std::ceil(3.0 * sigma) + 1.0)) : 1;
			weights[size_t(axis)] = smoothingGaussian(size, sigma);
		}
		m_sigma = sigmas.x();
		GlSeparableConvolutionFilter::setKernels(weights);
	}
}
