// Multi-level random-walker solve on a 512 x 512 image and a 128^3 volume, on one thread and on
// all cores, with the settings of bench/random_walker_compare.py: Adaptiveness 100, four levels,
// relative residual 1e-4.

#include "bench/RandomWalkerPhantom.h"
#include "graph/GraphLaplacianAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <omp.h>

using namespace Quorvane;

namespace
{
	void solve(benchmark::State& state, int size, int slices)
	{
		const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
		omp_set_num_threads(threads);
		Eigen::setNbThreads(threads);
		Log::setConsoleEnabled(false);
		Bench::Phantom phantom = Bench::makePhantom(size, slices);
		Properties record;
		record.setParam("Verbose", false);
		record.setParam("Adaptiveness", 100.0);
		record.setParam("Solver ID", int(state.range(1)));
		record.setParam("Solver Iterations", 2000);
		record.setParam("Solver Tolerance (Log)", -4);
		record.setParam("Num Levels", 4);
		record.setParam("Min Level", 1);
		record.setParam("Re-Use Solution", true);
		for (auto _ : state)
		{
			GraphLaplacianAlgorithm algorithm(*phantom.image, *phantom.labels, nullptr);
			algorithm.configure(&record);
			algorithm.compute();
			benchmark::DoNotOptimize(algorithm.probability.get());
		}
		state.counters["threads"] = threads;
	}

	void Image512(benchmark::State& state) { solve(state, 512, 1); }
	void Volume128(benchmark::State& state) { solve(state, 128, 128); }
}

// Arguments: thread count (0 = all cores), solver id (6 parallel conjugate gradient, 4 the
// panel's default BiCGSTAB in double precision).
BENCHMARK(Image512)->Args({1, 6})->Args({0, 6})->Args({0, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(Volume128)->Args({1, 6})->Args({0, 6})->Args({0, 4})->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
