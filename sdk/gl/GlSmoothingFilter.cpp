#include "sdk/gl/GlSmoothingFilter.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	GlSmoothingFilter::GlSmoothingFilter(GL::Framebuffer* framebuffer, int kernelSize)
		: GlSeparableConvolutionFilter(framebuffer)
	{
		setKernel(kernelSize, -1.0);
	}

	void GlSmoothingFilter::setKernel(int size, double sigma)
	{
		size = std::clamp(size, 1, 63);
		if (size % 2 == 0)
			++size;
		const int radius = size / 2;
		m_sigma = sigma > 0.0 ? sigma : 0.3 * ((size - 1) * 0.5 - 1.0) + 0.8;
		std::vector<float> weights(size);
		double total = 0.0;
		for (int i = -radius; i <= radius; ++i)
			total += weights[i + radius] = float(std::exp(-0.5 * i * i / (m_sigma * m_sigma)));
		for (float& w : weights)
			w = float(w / total);
		GlSeparableConvolutionFilter::setKernel(weights);
	}
}
