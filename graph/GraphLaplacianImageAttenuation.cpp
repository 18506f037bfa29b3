#include "graph/GraphLaplacianImageAttenuation.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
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
		const T* data = image->pointer();
		auto value = [&](size_t p)
		{
			if (C == 1)
			{
				if constexpr (std::is_same_v<T, double>)
					return data[p];
				else
					return double(float(data[p]));
			}
			double sum = 0;
			for (size_t c = 0; c < C; ++c)
				sum += double(data[p * C + c]);
			return sum / double(C);
		};

		float vmin = std::numeric_limits<float>::max(), vmax = -std::numeric_limits<float>::max();
		for (size_t p = 0; p < n; ++p)
		{
			const float v = float(value(p));
			if (v < vmin)
				vmin = v;
			if (v > vmax)
				vmax = v;
		}
		const float range = std::max(vmax - vmin, 1e-10f);
		const float inverse = 1.f / range;

		std::vector<float> damped(n);
		const double VP = verticalPenalty.value;
		for (size_t y = 0; y < H; ++y)
		{
			const double f = std::exp(-VP * (double(H - 1 - y) / double(H)));
			const float a = 1.f - float(f);
			for (size_t x = 0; x < W; ++x)
			{
				const size_t p = x + W * y;
				damped[p] = a * (inverse * float(value(p) - double(vmin)));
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
