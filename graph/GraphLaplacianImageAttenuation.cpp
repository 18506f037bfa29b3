#include "graph/GraphLaplacianImageAttenuation.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>

namespace Quorvane
{
	GraphLaplacianImageAttenuation::GraphLaplacianImageAttenuation() = default;

	GraphLaplacianImageAttenuation::~GraphLaplacianImageAttenuation() = default;

	void GraphLaplacianImageAttenuation::generateGraph2D(SharedImage* image)
	{
		laplacian.resize(0, 0);
		if (!image)
			return;
		Utils::typeSwitch(image->descriptor().pixelType,
						  [&]<typename T>() { generateGraph2D<T>(dynamic_cast<TypedImage<T>*>(image->mem())); });
	}

	template <typename T>
	void GraphLaplacianImageAttenuation::generateGraph2D(TypedImage<T>* image)
	{
		if (!image)
			return;
		const size_t W = size_t(image->width()), H = size_t(image->height()), C = size_t(image->channels());
		const size_t n = W * H;
		if (!fitsMatrix(n, 5))
		{
			laplacian.resize(0, 0);
			return;
		}
		// True values in double: stored values near 3.2e9 or beyond the float range keep their
		// contrast, and the damping normalises them over their own range.
		const T* data = image->pointer();
		const double scale = image->scale(), shift = image->shift();
		std::vector<double> values(n);
		for (size_t p = 0; p < n; ++p)
		{
			double sum = 0;
			for (size_t c = 0; c < C; ++c)
				sum += double(data[p * C + c]) / scale - shift;
			values[p] = sum / double(C);
		}
		const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
		const double vmin = n ? *lowest : 0.0;
		const double range = n ? *highest - vmin : 0.0;

		std::vector<float> damped(n);
		const double VP = verticalPenalty.value;
		for (size_t y = 0; y < H; ++y)
		{
			const double f = std::exp(-VP * (double(H - 1 - y) / double(H)));
			const float a = 1.f - float(f);
			for (size_t x = 0; x < W; ++x)
			{
				const size_t p = x + W * y;
				// Equal values (a zero range) are all at 0; a division, not a product with the
				// inverse, keeps a tiny range from overflowing.
				damped[p] = range > 0.0 ? a * float((values[p] - vmin) / range) : 0.f;
			}
		}

		const float HP = float(horizontalPenalty.value);
		buildGridLaplacian(int(W), int(H), 1,
						   [&](size_t a, size_t b)
						   {
							   const bool horizontal = W > 1 && b - a == 1;
							   const float d = std::fabs(damped[b] - damped[a]);
							   return horizontal ? HP + d : d;
						   });
	}
}
