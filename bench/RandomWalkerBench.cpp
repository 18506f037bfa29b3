// Multi-level random-walker solve on a 512 x 512 image and a 128^3 volume, on one thread and on
// all cores, with the settings of bench/random_walker_compare.py: Adaptiveness 100, four levels,
// relative residual 1e-4. The 128^3 volume at the host's defaults of Seg.GraphBasedSegmentation
// (relative residual 1e-5) at teams of 1 to 8 threads, with the conjugate gradient's iterations:
// every team must give the same iterations (the same operator), and more threads must not be
// slower. Then the parts of the finest solve on its own: building the multigrid levels, and the
// whole preconditioned conjugate gradient (levels included), at teams of 1 to 8 threads, on the
// 128^3 volume and on a 256 x 256 x 160 one.
//
// Iterations of MultigridSolve, the same at every team: the levels joined share by share, each
// share on its own with the couplings into other shares left aside (commit db2da17), needed 19 at
// 128^3 and 24 at 256 x 256 x 160; the even shares joined first and the odd ones against their
// finished neighbours need 18 and 21. Times, Release on 8 cores under a load of 13-16 from other
// builds, so wall times mostly follow the load: 128^3 at teams 1-8, db2da17 4183 4062 3835 3761
// 4122 3587 3501 3917 ms, even-then-odd shares 3475 3177 3300 3688 4003 3910 3759 3825 ms;
// 256 x 256 x 160, even-then-odd shares 18395 20165 20925 20367 20861 21457 21150 20019 ms.
// Sweeping the coarse levels' even shares before the odd ones too: 17 and 21 iterations; 128^3
// 3526 ms at team 1 and 4744 ms at team 8, 256 x 256 x 160 17276 and 17871 ms, under that load.
// Joining along couplings of at least half (not a quarter of) the nodes' strongest and visiting
// every coarse level below the first twice: 13 iterations at both sizes, at teams 1, 2, 3 and 8
// (17 and 21 before). Under a load of 15-24 on 8 cores, CPU time of one solve at team 1 (levels
// included), the two versions run alternately: 128^3 2296 2456 2558 ms before, 2047 2210 2221 ms
// after; 256 x 256 x 160 19810 ms before, 16426 ms after. Joining without shares at all (one
// share per level, or starts in a fixed colour order on the grid) needed 23 and 22 iterations at
// 256 x 256 x 160 and 17 at 128^3: the shares were not what cost the iterations.
// On an idle 8-core machine, Release, medians of three, beside the version before the solve gave
// the same bits at any team (its shares followed the team), built from its own tree: at 128^3
// MultigridSolve at teams 1-8 takes 1733 1015 803 768 634 629 611 540 ms with 13 iterations at
// every team, before 2190 1244 879 808 700 568 587 526 ms with 17 18 17 19 19 18 20 19; at
// 256 x 256 x 160 9101 5537 3855 3028 2880 2809 2680 2411 ms with 13, before 11146 8767 4537
// 3687 4322 2631 2353 2980 ms with 23 26 23 25 26 24 25 28; Volume128HostDefaults 2010 1155 1085
// 806 749 717 692 654 ms with 13, before 1975 1185 997 830 726 613 583 532 ms with 17-20. The
// coarse smoother's shares of 2^12 rows, on every level of at least twice that, took team 8 at
// 128^3 from 665 to 540 ms (MultigridSolve) and from 853 to 654 ms (the host's defaults): with
// shares of 2^14 rows and none below 50000 rows, the small levels the cycle visits many times
// were swept by one thread.
// Beside the tree before the two-visit cycle (5cd2bd8, the first parent of 1c76cb9, with the
// multigrid of the landing before it), each built Release from its own tree, on an otherwise idle
// 8-core machine (load 1-3.5, from these runs), pinned to CPUs 0-7, the two trees alternating,
// medians of three, with one Gauss-Seidel sweep before and after each coarse level's correction
// (two on the fine level) and each coarse row summed in four partial sums, wall ms at teams 1-8:
//   MultigridSolve 128^3          1512  923  712  770  693  599  428  351, 13 iterations
//             5cd2bd8             1909 1133  927  981  855  711  579  469, 17 iterations
//   MultigridSolve 256 x 256 x 160 7757 4240 3573 2954 3035 2675 2245 1697, 13 iterations
//             5cd2bd8            11915 6364 6004 4403 3674 3815 3042 2364, 21 iterations
// The host's whole run (bench/random_walker_host.py's "hard" phantom at 128^3: sparse strokes in
// three slices, Gaussian noise; `quorvane run Seg.GraphBasedSegmentation` at its defaults with
// OMP_NUM_THREADS set), 11 iterations against 12:
//   host, hard phantom            2230 1452 1442 1268 1249 1152 1140 1012
//             5cd2bd8             2381 1585 1525 1388 1289 1316 1246 1067
// and at the default team pinned to six CPUs, five alternating runs, 1063-1098 ms against
// 1115-1237 ms, with the same labels. Two sweeps on the coarse levels took the same iterations
// (13 and 13, 11 on the hard phantom) for about a third more coarse work: 128^3 at team 1 1709 ms
// against 1465 ms, 256 x 256 x 160 9024 against 7597 ms; one sweep on the fine level as well
// needed 15 iterations at both sizes.

#include "bench/RandomWalkerPhantom.h"
#include "graph/GraphLaplacianAlgorithm.h"
#include "graph/GraphLaplacianGridSystem.h"
#include "graph/GraphLaplacianImage.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/numerics/GridMultigrid.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/numerics/MultigridConjugateGradient.h"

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

	/// The host's defaults: solver 4, 200 iterations, relative residual 1e-5, four levels down to
	/// the first, Adaptiveness 100. The computation sizes its team to the idle cores, so on a busy
	/// machine a team may run smaller than asked.
	void Volume128HostDefaults(benchmark::State& state)
	{
		const int threads = int(state.range(0));
		omp_set_num_threads(threads);
		Log::setConsoleEnabled(false);
		Bench::Phantom phantom = Bench::makePhantom(128, 128);
		Properties record;
		record.setParam("Verbose", false);
		record.setParam("Adaptiveness", 100.0);
		record.setParam("Solver ID", 4);
		record.setParam("Solver Iterations", 200);
		record.setParam("Solver Tolerance (Log)", -5);
		record.setParam("Num Levels", 4);
		record.setParam("Min Level", 1);
		record.setParam("Re-Use Solution", true);
		int iterations = 0;
		for (auto _ : state)
		{
			GraphLaplacianAlgorithm algorithm(*phantom.image, *phantom.labels, nullptr);
			algorithm.configure(&record);
			algorithm.compute();
			iterations = algorithm.solverIterationsUsed;
			benchmark::DoNotOptimize(algorithm.probability.get());
		}
		state.counters["threads"] = threads;
		state.counters["iterations"] = iterations;
	}
	void Volume128(benchmark::State& state) { solve(state, 128, 128); }

	/// The finest system of the phantom on its grid stencil.
	struct PhantomSystem
	{
		GridStencilMatrix A;
		Eigen::VectorXf b;
	};

	PhantomSystem phantomSystem(int size, int slices)
	{
		Bench::Phantom phantom = Bench::makePhantom(size, slices);
		GraphLaplacianImage graph;
		graph.generateGraph(*phantom.image, *phantom.labels);
		PhantomSystem system;
		buildGridSystem(graph, size, size, slices, 0.f, system.A, system.b);
		return system;
	}

	void setThreads(benchmark::State& state)
	{
		const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
		omp_set_num_threads(threads);
		state.counters["threads"] = threads;
	}

	void MultigridLevels(benchmark::State& state)
	{
		setThreads(state);
		const PhantomSystem system = phantomSystem(int(state.range(1)), int(state.range(2)));
		int levels = 0;
		for (auto _ : state)
		{
			const GridMultigrid multigrid(system.A);
			levels = multigrid.levels();
		}
		state.counters["levels"] = levels;
	}

	void MultigridSolve(benchmark::State& state)
	{
		setThreads(state);
		const PhantomSystem system = phantomSystem(int(state.range(1)), int(state.range(2)));
		ConjugateGradientResult result;
		for (auto _ : state)
		{
			Eigen::VectorXf x = system.b;
			result = multigridConjugateGradient(system.A, system.b.data(), x.data(), 200, 1e-5f);
		}
		state.counters["iterations"] = result.iterations;
		state.counters["residual"] = result.error;
	}
}

// Arguments: thread count (0 = all cores), solver id (6 parallel conjugate gradient, 4 the
// panel's default BiCGSTAB in double precision).
BENCHMARK(Image512)->Args({1, 6})->Args({0, 6})->Args({0, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(Volume128)->Args({1, 6})->Args({0, 6})->Args({0, 4})->Unit(benchmark::kMillisecond)->Iterations(3);
// Argument: thread count.
BENCHMARK(Volume128HostDefaults)->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arguments: thread count (0 = all cores), width = height, slices.
BENCHMARK(MultigridLevels)->Args({1, 512, 1})->Args({1, 128, 128})->Args({0, 128, 128})->Unit(benchmark::kMillisecond);
BENCHMARK(MultigridSolve)->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8, 0}, {128}, {128}})->Unit(benchmark::kMillisecond);
BENCHMARK(MultigridSolve)->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {256}, {160}})->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
