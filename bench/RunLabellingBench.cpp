// The two passes that label runs of rows, on a size³ ball with two enclosed cavities and sparse
// speckle outside (the shape the hole filling and the body-mask cleanup meet):
//     RunLabellingBench [--benchmark_filter=…]
// - enclosedRuns: the runs of the box that the ball's label encloses (hole filling);
// - RunLengthComponents::compute: the face-connected components of the foreground and of the
//   background (largest-component and hole passes).

#include "labelmap/EnclosedRuns.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/RunLengthComponents.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

using namespace Quorvane;

namespace
{
	std::unique_ptr<TypedImage<std::uint8_t>> runLabellingBall(int n)
	{
		auto volume = TypedImage<std::uint8_t>::create(Eigen::Vector3i(n, n, n));
		std::mt19937 rng(3);
		std::uniform_real_distribution<double> uniform(0.0, 1.0);
		auto distance = [](int x, int y, int z, double cx, double cy, double cz)
		{ return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz)); };
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
				{
					const bool inside = distance(x, y, z, n / 2.0, n / 2.0, n / 2.0) <= 0.4 * n;
					const bool cavity = distance(x, y, z, 0.4 * n, 0.5 * n, 0.5 * n) < 0.08 * n ||
										distance(x, y, z, 0.62 * n, 0.55 * n, 0.45 * n) < 0.05 * n;
					volume->at(x, y, z) = (inside && !cavity) || (!inside && uniform(rng) < 0.002) ? 1 : 0;
				}
		return volume;
	}

	void enclosedRunsOfBall(benchmark::State& state)
	{
		const int n = int(state.range(0));
		const auto volume = runLabellingBall(n);
		size_t runs = 0;
		for (auto _ : state)
		{
			const auto enclosed = Seg::enclosedRuns(*volume, 1, Eigen::Vector3i::Zero(), Eigen::Vector3i::Constant(n - 1));
			runs = enclosed.size();
			benchmark::DoNotOptimize(enclosed.data());
		}
		state.counters["runs"] = double(runs);
	}

	void componentsOfBall(benchmark::State& state)
	{
		const int n = int(state.range(0));
		const bool foreground = state.range(1) != 0;
		const auto volume = runLabellingBall(n);
		RunLengthComponents components;
		for (auto _ : state)
		{
			components.compute(volume->pointer(), volume->dimensions(), foreground);
			benchmark::DoNotOptimize(components.components().data());
		}
		state.counters["components"] = double(components.components().size());
	}
}

BENCHMARK(enclosedRunsOfBall)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(componentsOfBall)->Args({128, 1})->Args({256, 1})->Args({256, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
