// One pass of the Gaussian intensity clustering (labelling and refinement) of a 192³ volume into
// three clusters on one thread: ordinary float values, unsigned 32-bit true values near 3.2e9
// (clustered relative to a reference), and float values whose spreads lie beyond 1.8e19 (their
// squares leave the float range, so blocks are clustered in double). Beside them a plain loop over
// the same float buffer: the nearest cluster in deviations, squares in float, as the clustering's
// labelling pass computes it on ordinary values.

#include "specialised/IntensityClusteringAlgorithm.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cfloat>
#include <memory>
#include <random>
#include <vector>

using namespace Quorvane;

namespace
{
	constexpr int clusteringSize = 192;
	const std::vector<std::pair<double, double>> ordinaryClusters{{20.0, 6.0}, {60.0, 6.0}, {100.0, 6.0}};

	/// Class k of voxel i is i * 3 / n; values spread ±8 round 20, 60 and 100, times `factor`
	/// plus `offset`.
	template <typename T>
	std::shared_ptr<SharedImage> clusteringVolume(PixelType type, double factor, double offset)
	{
		auto image = TypedImage<T>::create(ImageDescriptor(type, clusteringSize, clusteringSize, clusteringSize, 1));
		std::mt19937 engine(5);
		std::uniform_int_distribution<int> noise(-8, 8);
		const size_t n = image->elementCount();
		T* out = image->pointer();
		for (size_t i = 0; i < n; ++i)
			out[i] = T((20.0 + 40.0 * double(i * 3 / n) + noise(engine)) * factor + offset);
		return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
	}

	void runClustering(benchmark::State& state, SharedImage& frame, double factor, double offset)
	{
		omp_set_num_threads(1);
		std::vector<std::pair<double, double>> clusters;
		for (const auto& [mean, spread] : ordinaryClusters)
			clusters.push_back({mean * factor + offset, spread * factor});
		for (auto _ : state)
		{
			IntensityClusteringAlgorithm clustering(&frame, nullptr);
			clustering.setClusters(clusters);
			clustering.compute();
			benchmark::DoNotOptimize(clustering.retrieveResult(true));
		}
	}

	void ordinaryFloat(benchmark::State& state)
	{
		static auto frame = clusteringVolume<float>(PixelType::Float, 1.0, 0.0);
		runClustering(state, *frame, 1.0, 0.0);
	}

	void trueValuesNear3200000000(benchmark::State& state)
	{
		static auto frame = clusteringVolume<std::uint32_t>(PixelType::UInt, 1.0, 3.2e9);
		runClustering(state, *frame, 1.0, 3.2e9);
	}

	void spreadsBeyondTheFloatSquares(benchmark::State& state)
	{
		static auto frame = clusteringVolume<float>(PixelType::Float, 1e19, 0.0);
		runClustering(state, *frame, 1e19, 0.0);
	}

	void plainNearestClusterLoop(benchmark::State& state)
	{
		static auto frame = clusteringVolume<float>(PixelType::Float, 1.0, 0.0);
		const auto* values = static_cast<const TypedImage<float>*>(frame->mem());
		const float* x = values->pointer();
		const size_t n = values->elementCount();
		std::vector<unsigned char> labels(n);
		for (auto _ : state)
		{
			for (size_t i = 0; i < n; ++i)
			{
				float best = FLT_MAX;
				int nearest = -1;
				for (int j = 0; j < 3; ++j)
				{
					const float d = float(double(x[i]) - ordinaryClusters[size_t(j)].first);
					const float variance = float(ordinaryClusters[size_t(j)].second * ordinaryClusters[size_t(j)].second);
					const float q = d * d / variance;
					nearest = q < best ? j : nearest;
					best = q < best ? q : best;
				}
				labels[i] = (unsigned char)(nearest + 1);
			}
			benchmark::DoNotOptimize(labels.data());
			benchmark::ClobberMemory();
		}
	}
}

BENCHMARK(ordinaryFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(trueValuesNear3200000000)->Unit(benchmark::kMillisecond);
BENCHMARK(spreadsBeyondTheFloatSquares)->Unit(benchmark::kMillisecond);
BENCHMARK(plainNearestClusterLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
