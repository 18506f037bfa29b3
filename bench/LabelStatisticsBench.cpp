// Label statistics of a 192³ float volume on one thread, by the shape of the label runs: one
// label over all (the longest runs), slabs of 16 slices, a one-voxel checkerboard of labels 1
// and 2, and a random label 0–254 per voxel. Beside them a plain loop that sums values and
// squares per label over the same data: the floor the statistics' own work adds to.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/LabelStatistics.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using namespace Quorvane;

namespace
{
	constexpr int size = 192;

	enum class Layout
	{
		OneLabel,
		Slabs,
		Checkerboard,
		Random
	};

	struct Volumes
	{
		std::unique_ptr<SharedImageSet> image;
		std::array<std::unique_ptr<SharedImageSet>, 4> labels;

		Volumes()
		{
			const Eigen::Vector3i dims(size, size, size);
			auto values = std::make_shared<TypedImage<float>>(dims);
			std::mt19937 engine(5);
			std::uniform_real_distribution<float> value(-1000.0f, 3000.0f);
			for (size_t i = 0; i < values->elementCount(); ++i)
				values->pointer()[i] = value(engine);
			image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(values));
			std::uniform_int_distribution<int> label(0, 254);
			for (Layout layout : {Layout::OneLabel, Layout::Slabs, Layout::Checkerboard, Layout::Random})
			{
				auto map = std::make_shared<TypedImage<std::uint8_t>>(dims);
				std::uint8_t* out = map->pointer();
				for (int z = 0; z < size; ++z)
					for (int y = 0; y < size; ++y)
						for (int x = 0; x < size; ++x, ++out)
							switch (layout)
							{
							case Layout::OneLabel: *out = 1; break;
							case Layout::Slabs: *out = std::uint8_t(1 + z / 16); break;
							case Layout::Checkerboard: *out = std::uint8_t(1 + (x + y + z) % 2); break;
							case Layout::Random: *out = std::uint8_t(label(engine)); break;
							}
				labels[size_t(layout)] = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(map));
				labels[size_t(layout)]->setModality(Data::LABEL);
			}
		}
	};

	const Volumes& volumes()
	{
		static const Volumes v;
		return v;
	}

	void statistics(benchmark::State& state, Layout layout)
	{
		const Volumes& v = volumes();
		omp_set_num_threads(1);
		for (auto _ : state)
			benchmark::DoNotOptimize(computeLabelStatistics(v.image.get(), {v.labels[size_t(layout)].get()}));
	}

	/// Sums of values and of squares per label, one pass, no extremes, no scaling.
	void plainSums(benchmark::State& state, Layout layout)
	{
		const Volumes& v = volumes();
		const float* values = static_cast<const float*>(v.image->mem()->pointer());
		const std::uint8_t* labels = static_cast<const std::uint8_t*>(v.labels[size_t(layout)]->mem()->pointer());
		const size_t n = v.image->mem()->elementCount();
		for (auto _ : state)
		{
			std::array<double, 256> sums{}, squares{};
			for (size_t i = 0; i < n; ++i)
			{
				const double x = values[i];
				sums[labels[i]] += x;
				squares[labels[i]] += x * x;
			}
			benchmark::DoNotOptimize(sums);
			benchmark::DoNotOptimize(squares);
		}
	}
}

BENCHMARK_CAPTURE(statistics, oneLabel, Layout::OneLabel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(statistics, slabs, Layout::Slabs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(statistics, checkerboard, Layout::Checkerboard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(statistics, random, Layout::Random)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(plainSums, oneLabel, Layout::OneLabel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(plainSums, checkerboard, Layout::Checkerboard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(plainSums, random, Layout::Random)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
