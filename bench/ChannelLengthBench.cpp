// The image-math channel length of a 192³ volume of three float channels on one thread: ordinary
// values (a quarter of the voxels zero vectors), and values beyond 1e154 whose squares leave the
// double range. Beside them a plain loop over the same buffers: the length as the square root of
// the sum of squares.

#include "imagemath/ImageMath.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <memory>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ImageMath;

namespace
{
	constexpr int size = 192, channels = 3;

	struct Volumes
	{
		std::shared_ptr<SharedImage> ordinary, huge, out;

		Volumes()
		{
			const ImageDescriptor in(PixelType::Double, size, size, size, channels);
			ordinary = std::make_shared<SharedImage>(in);
			huge = std::make_shared<SharedImage>(in);
			out = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Double, size, size, size, 1));
			std::mt19937 engine(3);
			std::uniform_real_distribution<double> value(-100.0, 100.0);
			double* o = data(*ordinary);
			double* h = data(*huge);
			for (size_t voxel = 0; voxel < size_t(size) * size * size; ++voxel)
			{
				const bool zero = voxel % 4 == 0;
				for (int k = 0; k < channels; ++k)
				{
					const size_t i = voxel * channels + size_t(k);
					o[i] = zero ? 0.0 : value(engine);
					h[i] = o[i] * 1e200;
				}
			}
		}

		static double* data(SharedImage& frame) { return static_cast<TypedImage<double>*>(frame.mem())->pointer(); }
	};

	Volumes& volumes()
	{
		static Volumes v;
		return v;
	}

	void engine(benchmark::State& state, bool huge)
	{
		Volumes& v = volumes();
		omp_set_num_threads(1);
		Array<SharedImage, double> in(huge ? *v.huge : *v.ordinary), out(*v.out);
		for (auto _ : state)
			out = internal::ChannelReductionTpl(in, ImgOps::length());
	}

	void plainLoop(benchmark::State& state)
	{
		Volumes& v = volumes();
		const double* in = Volumes::data(*v.ordinary);
		double* out = Volumes::data(*v.out);
		const size_t n = size_t(size) * size * size;
		for (auto _ : state)
		{
			for (size_t i = 0; i < n; ++i)
			{
				const double* c = in + i * channels;
				out[i] = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
			}
			benchmark::ClobberMemory();
		}
	}
}

BENCHMARK_CAPTURE(engine, ordinary, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(engine, beyondSquareRange, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
