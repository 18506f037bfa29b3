// Slice interpolation of a 192³ label map: an ellipsoid labelled on every eighth slice along z and
// along x (gaps to fill on two axes) and the whole ellipsoid (no gap), on 1 and 2 threads. Run it
// beside a build whose whole-volume passes (the labelled-slice scan and the merge of a slice stack)
// wrap each slice in an exception wrapper to compare the two paths. Beside it, the merge pass as
// it is (unwrapped: nothing inside allocates) and with a wrapper round each slice.

#include "labelmap/LabelMapInterpolationAlgorithm.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
	constexpr int interpolationBenchSide = 192;
	using Labels = TypedImage<std::uint8_t>;

	std::shared_ptr<Labels> interpolationBenchVolume(bool gaps)
	{
		const int n = interpolationBenchSide;
		auto volume = std::shared_ptr<Labels>(Labels::zeros(ImageDescriptor(PixelType::UByte, n, n, n)).release());
		const double c = 0.5 * (n - 1);
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
				{
					const double dx = (x - c) / (0.4 * n), dy = (y - c) / (0.3 * n), dz = (z - c) / (0.35 * n);
					const bool inside = dx * dx + dy * dy + dz * dz <= 1.0;
					if (inside && (!gaps || z % 8 == 0 || x % 8 == 0))
						volume->at(x, y, z) = x < c ? 1 : 2;
				}
		return volume;
	}

	void interpolationBenchCompute(benchmark::State& state, bool gaps)
	{
		const auto volume = interpolationBenchVolume(gaps);
		const int previous = omp_get_max_threads();
		omp_set_num_threads(int(state.range(0)));
		for (auto _ : state)
		{
			SharedImageSet input(std::shared_ptr<MemImage>(volume->clone()));
			input.setModality(Data::LABEL);
			LabelMapInterpolationAlgorithm algorithm(&input);
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success)
				state.SkipWithError("the interpolation failed");
			benchmark::DoNotOptimize(algorithm.takeOutput());
		}
		omp_set_num_threads(previous);
	}

	void BM_InterpolateWithGaps(benchmark::State& state) { interpolationBenchCompute(state, true); }
	void BM_InterpolateWithoutGaps(benchmark::State& state) { interpolationBenchCompute(state, false); }
	BENCHMARK(BM_InterpolateWithGaps)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
	BENCHMARK(BM_InterpolateWithoutGaps)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

	/// The merge of a stack of x slices (already cut, one per column) into the volume, keeping the
	/// larger value, with or without a wrapper round each slice.
	void interpolationBenchMerge(benchmark::State& state, bool wrapEachSlice)
	{
		const auto volume = interpolationBenchVolume(true);
		const int n = interpolationBenchSide;
		std::vector<std::vector<std::uint8_t>> slices(size_t(n), std::vector<std::uint8_t>(size_t(n) * size_t(n)));
		for (int k = 0; k < n; ++k)
			for (int j = 0; j < n; ++j)
				for (int i = 0; i < n; ++i)
					slices[size_t(k)][size_t(j) * size_t(n) + size_t(i)] = volume->at(k, i, j);
		std::vector<const std::uint8_t*> inputs;
		for (const auto& s : slices)
			inputs.push_back(s.data());
		const size_t sp = size_t(n), sq = size_t(n) * size_t(n);
		const int w = n, h = n;
		std::uint8_t* out = volume->pointer();
		const int previous = omp_get_max_threads();
		omp_set_num_threads(int(state.range(0)));
		auto mergeSlice = [&](int k)
		{
			const std::uint8_t* in = inputs[size_t(k)];
			std::uint8_t* base = out + size_t(k);
			for (int j = 0; j < h; ++j)
				for (int i = 0; i < w; ++i)
				{
					std::uint8_t& o = base[size_t(i) * sp + size_t(j) * sq];
					o = std::max(o, in[size_t(j) * size_t(w) + size_t(i)]);
				}
		};
		for (auto _ : state)
		{
			if (wrapEachSlice)
			{
				ParallelExceptions exceptions;
#pragma omp parallel for schedule(static)
				for (int k = 0; k < n; ++k)
					exceptions.run([&] { mergeSlice(k); });
				exceptions.rethrow();
			}
			else
			{
#pragma omp parallel for schedule(static)
				for (int k = 0; k < n; ++k)
					mergeSlice(k);
			}
			benchmark::ClobberMemory();
		}
		omp_set_num_threads(previous);
	}

	void BM_MergeSlicesWrappedEachSlice(benchmark::State& state) { interpolationBenchMerge(state, true); }
	void BM_MergeSlicesUnwrapped(benchmark::State& state) { interpolationBenchMerge(state, false); }
	BENCHMARK(BM_MergeSlicesWrappedEachSlice)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
	BENCHMARK(BM_MergeSlicesUnwrapped)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_MAIN();
