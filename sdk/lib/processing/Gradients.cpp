#include "sdk/lib/processing/Gradients.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quorvane::ImageProcessing
{
	namespace
	{
		bool sameSize(const Image& a, const Image& b)
		{
			return a.width() == b.width() && a.height() == b.height() && a.slices() == b.slices();
		}

		// Reads the first channel of pixel (x, y, z) with the coordinates clamped to the image.
		template <typename T>
		struct ClampedReader
		{
			const T* data;
			int w, h, d, channels;
			float operator()(int x, int y, int z) const
			{
				x = std::clamp(x, 0, w - 1);
				y = std::clamp(y, 0, h - 1);
				z = std::clamp(z, 0, d - 1);
				return float(data[((size_t(z) * size_t(h) + size_t(y)) * size_t(w) + size_t(x)) * size_t(channels)]);
			}
		};

		template <typename T>
		void gradient2D(const TypedImage<T>& image, float* gx, float* gy)
		{
			const int w = image.width(), h = image.height();
			const ClampedReader<T> at{image.pointer(), w, h, 1, image.channels()};
			auto sobel = [&](int x, int y, const auto& read) {
				const float dx = (read(x + 1, y - 1) - read(x - 1, y - 1)) + 2.0f * (read(x + 1, y) - read(x - 1, y)) +
								 (read(x + 1, y + 1) - read(x - 1, y + 1));
				const float dy = (read(x - 1, y + 1) - read(x - 1, y - 1)) + 2.0f * (read(x, y + 1) - read(x, y - 1)) +
								 (read(x + 1, y + 1) - read(x + 1, y - 1));
				const size_t i = size_t(y) * size_t(w) + size_t(x);
				gx[i] = dx / 8.0f;
				gy[i] = dy / 8.0f;
			};
			const auto clamped = [&at](int x, int y) { return at(x, y, 0); };
			// Inside the border every neighbour exists: read it directly instead of clamping.
			const T* data = image.pointer();
			const size_t channels = size_t(image.channels());
			const auto direct = [data, w, channels](int x, int y) {
				return float(data[(size_t(y) * size_t(w) + size_t(x)) * channels]);
			};
#pragma omp parallel for schedule(static) if ((long long)w * h > kParallelElements)
			for (int y = 0; y < h; ++y)
			{
				if (y == 0 || y == h - 1 || w < 3)
				{
					for (int x = 0; x < w; ++x)
						sobel(x, y, clamped);
					continue;
				}
				sobel(0, y, clamped);
				for (int x = 1; x < w - 1; ++x)
					sobel(x, y, direct);
				sobel(w - 1, y, clamped);
			}
		}

		template <typename T>
		void gradient3D(const TypedImage<T>& image, float* gx, float* gy, float* gz)
		{
			const int w = image.width(), h = image.height(), d = image.slices();
			const ClampedReader<T> at{image.pointer(), w, h, d, image.channels()};
			static constexpr float weight[3] = {1.0f, 2.0f, 1.0f};
#pragma omp parallel for schedule(static) if ((long long)w * h * d > kParallelElements)
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						float dx = 0.0f, dy = 0.0f, dz = 0.0f;
						for (int a = -1; a <= 1; ++a)
							for (int b = -1; b <= 1; ++b)
							{
								const float wab = weight[a + 1] * weight[b + 1];
								dx += wab * (at(x + 1, y + a, z + b) - at(x - 1, y + a, z + b));
								dy += wab * (at(x + a, y + 1, z + b) - at(x + a, y - 1, z + b));
								dz += wab * (at(x + a, y + b, z + 1) - at(x + a, y + b, z - 1));
							}
						const size_t i = (size_t(z) * size_t(h) + size_t(y)) * size_t(w) + size_t(x);
						gx[i] = dx / 32.0f;
						gy[i] = dy / 32.0f;
						gz[i] = dz / 32.0f;
					}
		}

		template <typename F>
		bool dispatch(const MemImage& image, F&& f)
		{
			switch (image.descriptor().pixelType)
			{
			case PixelType::Byte: f(static_cast<const TypedImage<int8_t>&>(image)); return true;
			case PixelType::UByte: f(static_cast<const TypedImage<uint8_t>&>(image)); return true;
			case PixelType::Short: f(static_cast<const TypedImage<int16_t>&>(image)); return true;
			case PixelType::UShort: f(static_cast<const TypedImage<uint16_t>&>(image)); return true;
			case PixelType::Int: f(static_cast<const TypedImage<int32_t>&>(image)); return true;
			case PixelType::UInt: f(static_cast<const TypedImage<uint32_t>&>(image)); return true;
			case PixelType::Float:
			case PixelType::HFloat: f(static_cast<const TypedImage<float>&>(image)); return true;
			case PixelType::Double: f(static_cast<const TypedImage<double>&>(image)); return true;
			default: return false;
			}
		}

		// Bilinear or trilinear magnitude at a continuous position inside the image.
		float interpolate(const TypedImage<float>& m, double x, double y, double z)
		{
			const int w = m.width(), h = m.height(), d = m.slices();
			x = std::clamp(x, 0.0, double(w - 1));
			y = std::clamp(y, 0.0, double(h - 1));
			z = std::clamp(z, 0.0, double(d - 1));
			const int x0 = std::min(int(x), std::max(w - 2, 0)), y0 = std::min(int(y), std::max(h - 2, 0));
			const int z0 = std::min(int(z), std::max(d - 2, 0));
			const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1), z1 = std::min(z0 + 1, d - 1);
			const double fx = x - x0, fy = y - y0, fz = z - z0;
			auto v = [&](int xi, int yi, int zi) { return double(m.at(xi, yi, zi)); };
			const double c00 = v(x0, y0, z0) * (1 - fx) + v(x1, y0, z0) * fx;
			const double c10 = v(x0, y1, z0) * (1 - fx) + v(x1, y1, z0) * fx;
			const double c01 = v(x0, y0, z1) * (1 - fx) + v(x1, y0, z1) * fx;
			const double c11 = v(x0, y1, z1) * (1 - fx) + v(x1, y1, z1) * fx;
			return float((c00 * (1 - fy) + c10 * fy) * (1 - fz) + (c01 * (1 - fy) + c11 * fy) * fz);
		}

		// Offset of the parabola peak through (−1, a), (0, b), (1, c), in [−0.5, 0.5]; 0 when flat.
		double peakOffset(double a, double b, double c)
		{
			const double denominator = a - 2.0 * b + c;
			if (denominator >= 0.0)
				return 0.0;
			return std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
		}
	}

	bool computeGradient2D(const MemImage& image, TypedImage<float>& gx, TypedImage<float>& gy)
	{
		if (image.slices() != 1 || !sameSize(image, gx) || !sameSize(image, gy))
			return false;
		return dispatch(image, [&](const auto& typed) { gradient2D(typed, gx.pointer(), gy.pointer()); });
	}

	bool computeGradient3D(const MemImage& image, TypedImage<float>& gx, TypedImage<float>& gy, TypedImage<float>& gz)
	{
		if (!sameSize(image, gx) || !sameSize(image, gy) || !sameSize(image, gz))
			return false;
		return dispatch(image,
						[&](const auto& typed) { gradient3D(typed, gx.pointer(), gy.pointer(), gz.pointer()); });
	}

	void computeSubpixelEdgeLocationAndOrientation2D(const TypedImage<float>& magnitude, const TypedImage<float>& gx,
													 const TypedImage<float>& gy, float threshold,
													 std::vector<EdgePoint2D>& edges)
	{
		if (!sameSize(magnitude, gx) || !sameSize(magnitude, gy))
			return;
		const int w = magnitude.width(), h = magnitude.height();
		for (int y = 1; y + 1 < h; ++y)
			for (int x = 1; x + 1 < w; ++x)
			{
				const double m = magnitude.at(x, y);
				if (!(m >= threshold) || m <= 0.0)
					continue;
				const Eigen::Vector2d n = Eigen::Vector2d(gx.at(x, y), gy.at(x, y)) / m;
				const double before = interpolate(magnitude, x - n.x(), y - n.y(), 0.0);
				const double after = interpolate(magnitude, x + n.x(), y + n.y(), 0.0);
				// Strict on one side so that a plateau of two equal voxels gives one edge point.
				if (!(m > before && m >= after))
					continue;
				const double t = peakOffset(before, m, after);
				edges.emplace_back(Eigen::Vector2d(x, y) + t * n, n.normalized());
			}
	}

	void computeSubpixelEdgeLocationAndOrientation3D(const TypedImage<float>& magnitude, const TypedImage<float>& gx,
													 const TypedImage<float>& gy, const TypedImage<float>& gz,
													 float threshold, std::vector<EdgePoint3D>& edges)
	{
		if (!sameSize(magnitude, gx) || !sameSize(magnitude, gy) || !sameSize(magnitude, gz))
			return;
		const int w = magnitude.width(), h = magnitude.height(), d = magnitude.slices();
		for (int z = 1; z + 1 < d; ++z)
			for (int y = 1; y + 1 < h; ++y)
				for (int x = 1; x + 1 < w; ++x)
				{
					const double m = magnitude.at(x, y, z);
					if (!(m >= threshold) || m <= 0.0)
						continue;
					const Eigen::Vector3d n = Eigen::Vector3d(gx.at(x, y, z), gy.at(x, y, z), gz.at(x, y, z)) / m;
					const double before = interpolate(magnitude, x - n.x(), y - n.y(), z - n.z());
					const double after = interpolate(magnitude, x + n.x(), y + n.y(), z + n.z());
					if (!(m > before && m >= after))
						continue;
					const double t = peakOffset(before, m, after);
					edges.emplace_back(Eigen::Vector3d(x, y, z) + t * n, n.normalized());
				}
	}
}
