// Label map to contours with the contours written back into a copy of the map (the algorithm's
// defaults plus "createNewImage"): time on a 1 × N column and an N × 1 row at growing N, fitted
// against N (it should grow linearly), and the memory of many single-pixel specks on a large
// frame: the bytes the contours' insides hold against one full-frame mask per contour, and the
// process's peak resident size after the run.

#include "labelmap/ContoursStorageComponent.h"
#include "labelmap/LabelMapToContoursAlgorithm.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

using namespace Quorvane;

namespace
{
	std::unique_ptr<SharedImageSet> contoursBenchMap(int w, int h, bool specks)
	{
		auto image = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				image->at(x, y) = !specks || (x % (w / 64) == 1 && y % (h / 64) == 1) ? 1 : 0;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(Data::LABEL);
		return set;
	}

	std::unique_ptr<SharedImageSet> contoursBenchRun(SharedImageSet& map)
	{
		LabelMapToContoursAlgorithm algorithm(&map);
		algorithm.p_createNewImage.setValue(true);
		algorithm.compute();
		if (algorithm.status() != Algorithm::Success)
			return nullptr;
		return algorithm.takeOutput().extractFirstImage();
	}

	void BM_ContoursOfColumn(benchmark::State& state)
	{
		auto map = contoursBenchMap(1, int(state.range(0)), false);
		for (auto _ : state)
			if (!contoursBenchRun(*map))
				state.SkipWithError("the run failed");
		state.SetComplexityN(state.range(0));
	}
	BENCHMARK(BM_ContoursOfColumn)->RangeMultiplier(2)->Range(4096, 65536)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

	void BM_ContoursOfRow(benchmark::State& state)
	{
		auto map = contoursBenchMap(int(state.range(0)), 1, false);
		for (auto _ : state)
			if (!contoursBenchRun(*map))
				state.SkipWithError("the run failed");
		state.SetComplexityN(state.range(0));
	}
	BENCHMARK(BM_ContoursOfRow)->RangeMultiplier(2)->Range(4096, 65536)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

	/// 4096 specks (64 × 64) on a side × side frame. Sizes run in increasing order, so the peak
	/// resident size after each is that case's own.
	void BM_ContoursOf4096Specks(benchmark::State& state)
	{
		const int side = int(state.range(0));
		auto map = contoursBenchMap(side, side, true);
		double insideBytes = 0.0, contours = 0.0;
		for (auto _ : state)
		{
			auto output = contoursBenchRun(*map);
			if (!output)
			{
				state.SkipWithError("the run failed");
				break;
			}
			state.PauseTiming();
			const auto* component = output->components().get<Seg::ContoursStorageComponent>();
			insideBytes = 0.0;
			contours = component ? double(component->size()) : 0.0;
			if (component)
				for (const Seg::Contour* c : component->contours())
					if (auto inside = c->inside(*output))
						insideBytes += double(inside->pixels.size());
			state.ResumeTiming();
		}
		rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		state.counters["contours"] = contours;
		state.counters["insideMiB"] = insideBytes / (1 << 20);
		state.counters["fullFrameMasksMiB"] = contours * double(side) * double(side) / (1 << 20);
		state.counters["peakRssMiB"] = double(usage.ru_maxrss) / 1024.0;
	}
	BENCHMARK(BM_ContoursOf4096Specks)->Arg(512)->Arg(1024)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
