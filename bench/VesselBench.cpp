// Speed of the vessel tools on a 256³ volume:
// - fast marching against a plain Dijkstra on the 6-neighbour grid (the same speed map, a binary
//   heap with lazy deletion), the whole volume from one seed; the target is at most 1.5× Dijkstra's
//   time; a pair of runs back to back, repeated, gives the ratio under the same load;
// - the Hessian tubularity measure against scikit-image's hessian_matrix + hessian_matrix_eigvals
//   (run by bench/hessian_skimage.py on the same volume); the target is at least 10× faster.
#include "bench/RecordingReporter.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/levelset/FastMarching.h"
#include "specialised/HessianTubularityMeasure.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <vector>

using namespace Quorvane;

namespace
{
	constexpr int vesselBenchSize = 256;

	struct VesselBenchData
	{
		VesselBenchData()
			: dims(vesselBenchSize, vesselBenchSize, vesselBenchSize)
		{
			auto image = TypedImage<float>::create(dims, 1);
			speed.resize(size_t(dims.prod()));
			// A smoothly varying speed with a fast helical vessel through it.
			for (int z = 0; z < dims.z(); ++z)
				for (int y = 0; y < dims.y(); ++y)
					for (int x = 0; x < dims.x(); ++x)
					{
						const double cx = 128 + 60 * std::cos(z / 20.0), cy = 128 + 60 * std::sin(z / 20.0);
						const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
						const double vessel = std::exp(-r2 / 18.0);
						const size_t i = size_t(x) + size_t(dims.x()) * (size_t(y) + size_t(dims.y()) * size_t(z));
						speed[i] = float(0.05 + 0.3 * (1 + std::sin(x / 7.0) * std::cos(y / 9.0)) + 0.6 * vessel);
						image->pointer()[i] = float(100.0 + 900.0 * vessel + 20.0 * std::sin(x * 0.37 + y * 0.11 + z * 0.23));
					}
			volume = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
		}
		Eigen::Vector3i dims;
		std::vector<float> speed;
		std::unique_ptr<SharedImage> volume;
	};

	VesselBenchData& vesselBenchData()
	{
		static VesselBenchData data;
		return data;
	}

	/// Dijkstra on the 6-neighbour grid: edge cost (1/F(u) + 1/F(v)) / 2, lazy-deletion binary heap.
	void dijkstra6(float* distance, const Eigen::Vector3i& dims, long long seed, const float* speed)
	{
		const long long W = dims.x(), H = dims.y(), D = dims.z(), N = W * H * D;
		std::fill(distance, distance + N, std::numeric_limits<float>::infinity());
		std::vector<unsigned char> done(size_t(N), 0);
		using Entry = std::pair<double, long long>;
		std::vector<Entry> heap{{0.0, seed}};
		distance[seed] = 0.0f;
		const long long stride[3] = {1, W, W * H}, extent[3] = {W, H, D};
		while (!heap.empty())
		{
			std::pop_heap(heap.begin(), heap.end(), std::greater<>());
			const auto [t, i] = heap.back();
			heap.pop_back();
			if (done[size_t(i)] || t != double(distance[i]))
				continue;
			done[size_t(i)] = 1;
			const long long coord[3] = {i % W, (i / W) % H, i / (W * H)};
			for (int axis = 0; axis < 3; ++axis)
				for (int side = -1; side <= 1; side += 2)
				{
					const long long c = coord[axis] + side;
					if (c < 0 || c >= extent[axis])
						continue;
					const long long n = i + side * stride[axis];
					if (done[size_t(n)])
						continue;
					const double candidate = double(float(t + 0.5 * (1.0 / speed[i] + 1.0 / speed[n])));
					if (candidate < double(distance[n]))
					{
						distance[n] = float(candidate);
						heap.emplace_back(candidate, n);
						std::push_heap(heap.begin(), heap.end(), std::greater<>());
					}
				}
		}
	}

	void fastMarchingWholeVolume(benchmark::State& state)
	{
		VesselBenchData& d = vesselBenchData();
		std::vector<float> arrival(d.speed.size());
		const Eigen::Vector3d seed(188, 128, 0);
		for (auto _ : state)
			LevelSet::FastMarching3D<float>(arrival.data(), d.dims, {seed}, d.speed.data());
	}

	void dijkstraWholeVolume(benchmark::State& state)
	{
		VesselBenchData& d = vesselBenchData();
		std::vector<float> distance(d.speed.size());
		const long long seed = 188 + 128LL * d.dims.x();
		for (auto _ : state)
			dijkstra6(distance.data(), d.dims, seed, d.speed.data());
	}

	/// Both runs of the interleaved benchmark below, in seconds.
	struct VesselBenchPair
	{
		double fastMarching = 0.0, dijkstra = 0.0;
	};
	std::vector<VesselBenchPair> vesselBenchPairs;

	/// Fast marching and Dijkstra back to back, in alternating order: on a machine shared with
	/// other work the load changes between two separate benchmarks, while each pair sees nearly
	/// the same load, so the ratio per pair is the steadier figure.
	void fastMarchingThenDijkstra(benchmark::State& state)
	{
		VesselBenchData& d = vesselBenchData();
		std::vector<float> arrival(d.speed.size()), distance(d.speed.size());
		const Eigen::Vector3d seed(188, 128, 0);
		const long long seedIndex = 188 + 128LL * d.dims.x();
		const auto seconds = [](const std::function<void()>& run) {
			const auto start = std::chrono::steady_clock::now();
			run();
			return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		};
		for (auto _ : state)
		{
			VesselBenchPair pair;
			const auto marching = [&] {
				pair.fastMarching =
					seconds([&] { LevelSet::FastMarching3D<float>(arrival.data(), d.dims, {seed}, d.speed.data()); });
			};
			const auto grid = [&] {
				pair.dijkstra = seconds([&] { dijkstra6(distance.data(), d.dims, seedIndex, d.speed.data()); });
			};
			if (vesselBenchPairs.size() % 2 == 0)
			{
				marching();
				grid();
			}
			else
			{
				grid();
				marching();
			}
			vesselBenchPairs.push_back(pair);
		}
	}

	void hessianTubularity(benchmark::State& state)
	{
		VesselBenchData& d = vesselBenchData();
		const HessianTubularityMeasure measure(1.0, 1.0, 1.0);
		for (auto _ : state)
			benchmark::DoNotOptimize(measure.compute(*d.volume));
	}


	/// scikit-image's time on the same volume in milliseconds, or −1 when it cannot run.
	double skimageHessianMs()
	{
		VesselBenchData& d = vesselBenchData();
		const std::string path = "/tmp/vessel_bench_volume.f32";
		const auto* values = dynamic_cast<const TypedImage<float>*>(d.volume->mem());
		std::ofstream(path, std::ios::binary)
			.write(reinterpret_cast<const char*>(values->pointer()), std::streamsize(values->byteSize()));
		const std::string command = std::string("/usr/bin/python3 ") + QUORVANE_BENCH_DIR + "/hessian_skimage.py " + path +
									" " + std::to_string(vesselBenchSize) + " " + std::to_string(vesselBenchSize) + " " +
									std::to_string(vesselBenchSize);
		double ms = -1.0;
		if (FILE* pipe = popen(command.c_str(), "r"))
		{
			char name[64];
			if (std::fscanf(pipe, "%63s %lf", name, &ms) != 2)
				ms = -1.0;
			pclose(pipe);
		}
		std::remove(path.c_str());
		return ms;
	}
}

BENCHMARK(fastMarchingWholeVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(dijkstraWholeVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(fastMarchingThenDijkstra)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(hessianTubularity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
	Log::setConsoleEnabled(false);
	benchmark::Initialize(&argc, argv);
	vesselBenchData();
	RecordingReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto time = [&](const std::string& name) {
		const auto it = reporter.times.find(name);
		return it == reporter.times.end() ? -1.0 : it->second;
	};
	const double fm = time("fastMarchingWholeVolume"), dijkstra = time("dijkstraWholeVolume");
	const double hessian = time("hessianTubularity"), skimage = hessian > 0 ? skimageHessianMs() : -1.0;
	if (fm > 0 && dijkstra > 0)
		std::printf("\nfast marching %.1f ms, Dijkstra (6-neighbour) %.1f ms: ratio %.2f (target at most 1.5)\n", fm,
					dijkstra, fm / dijkstra);
	if (!vesselBenchPairs.empty())
	{
		std::vector<double> ratios;
		std::printf("interleaved pairs (fast marching / Dijkstra):");
		for (const VesselBenchPair& pair : vesselBenchPairs)
		{
			ratios.push_back(pair.fastMarching / pair.dijkstra);
			std::printf(" %.0f/%.0f ms = %.2f", 1e3 * pair.fastMarching, 1e3 * pair.dijkstra, ratios.back());
		}
		std::sort(ratios.begin(), ratios.end());
		std::printf("\nmedian ratio %.2f (target at most 1.5)\n", ratios[ratios.size() / 2]);
	}
	if (hessian < 0)
		std::printf("Hessian tubularity not run\n");
	else if (skimage > 0)
		std::printf("Hessian tubularity %.1f ms, scikit-image %.1f ms: %.1fx faster (target at least 10x)\n", hessian,
					skimage, skimage / hessian);
	else
		std::printf("Hessian tubularity %.1f ms; scikit-image could not run\n", hessian);
	benchmark::Shutdown();
	return 0;
}
