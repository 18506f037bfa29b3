// Image-math assignments on a 256³ float volume: the expression engine on the CPU (all cores)
// and on the GPU path (the headless context), against a hand-written OpenMP loop over the same
// buffers and numpy (bench/imagemath_numpy.py) on the same data, in one run. Expressions: a band
// test times a factor, ((a > lo) && (a < hi)) × f, and the difference of two volumes.
// After the benchmarks it prints each time relative to the hand-written loop.

#include "bench/RecordingReporter.h"
#include "imagemath/ImageMath.h"

#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>

using namespace Quorvane;
using namespace Quorvane::ImageMath;

namespace
{
	// 256³ is 16,777,216 voxels, so a float volume takes 64 MiB.
	constexpr int size = 256;
	// The volumes hold uniform values from 0 to 100, so about half of the voxels lie inside this
	// band.
	constexpr double lo = 20.0, hi = 70.0;
	constexpr float factor = 2.5f;

	// The benchmarks share one set of inputs. They write only to `out` and `gpuOut`, so `a` and
	// `b` still hold the generated values when numpy gets them.
	struct Volumes
	{
		std::shared_ptr<SharedImage> a, b, out;
		std::shared_ptr<SharedImage> gpuA, gpuB, gpuOut;

		Volumes()
		{
			const ImageDescriptor descriptor(PixelType::Float, size, size, size, 1);
			a = std::make_shared<SharedImage>(descriptor);
			b = std::make_shared<SharedImage>(descriptor);
			out = std::make_shared<SharedImage>(descriptor);
			// The fixed seed gives each run of the program the same data.
			std::mt19937 engine(7);
			std::uniform_real_distribution<float> values(0.0f, 100.0f);
			float* pa = data(*a);
			float* pb = data(*b);
			for (size_t i = 0; i < descriptor.elementCount(); ++i)
			{
				pa[i] = values(engine);
				pb[i] = values(engine);
			}
			// Without a context the three GPU pointers stay null, which the GPU benchmarks test
			// before they dereference them.
			if (GL::Context::makeCurrent())
			{
				// The GPU path works on clones, so the CPU benchmarks keep frames of their own.
				gpuA = std::shared_ptr<SharedImage>(a->clone());
				gpuB = std::shared_ptr<SharedImage>(b->clone());
				gpuOut = std::shared_ptr<SharedImage>(out->clone());
				// Requesting the GL side of each frame here keeps that first request out of the
				// timed loops.
				for (const auto& frame : {gpuA, gpuB, gpuOut})
					frame->gl();
			}
		}

		static float* data(SharedImage& frame) { return static_cast<TypedImage<float>*>(frame.mem())->pointer(); }
	};

	// The set is built on the first call, which main makes before any benchmark runs.
	Volumes& volumes()
	{
		static Volumes v;
		return v;
	}

	void bandEngine(benchmark::State& state)
	{
		Volumes& v = volumes();
		Array<SharedImage> a(*v.a), out(*v.out);
		// Both bounds are exclusive: a voxel of 50 becomes 2.5, one of exactly 20 becomes 0.
		for (auto _ : state)
			out = ((a > lo) && (a < hi)) * Scalar<float>(factor);
	}

	void bandLoop(benchmark::State& state)
	{
		Volumes& v = volumes();
		const float* a = Volumes::data(*v.a);
		float* out = Volumes::data(*v.out);
		// The cast comes first so that the whole product is computed in 64 bits.
		const long long n = (long long)size * size * size;
		for (auto _ : state)
		{
#pragma omp parallel for schedule(static)
			for (long long i = 0; i < n; ++i)
				out[i] = float((a[i] > lo && a[i] < hi) ? factor : 0.0f);
			// Makes the compiler treat the stored results as observed, so it cannot drop the
			// writes of an iteration.
			benchmark::ClobberMemory();
		}
	}

	void bandGpu(benchmark::State& state)
	{
		Volumes& v = volumes();
		if (!v.gpuA)
		{
			// The error marks this benchmark as skipped while the others still run; the return
			// keeps the null frames from being dereferenced below.
			state.SkipWithError("no OpenGL context");
			return;
		}
		Array<SharedImage> a(*v.gpuA), out(*v.gpuOut);
		for (auto _ : state)
		{
			out = ((a > lo) && (a < hi)) * Scalar<float>(factor);
			// Main memory on the output frame is taken as the sign that the expression was not
			// evaluated on the GPU.
			if (v.gpuOut->hasMem())
				state.SkipWithError("the GPU path did not run");
		}
	}

	void differenceEngine(benchmark::State& state)
	{
		Volumes& v = volumes();
		Array<SharedImage> a(*v.a), b(*v.b), out(*v.out);
		for (auto _ : state)
			out = a - b;
	}

	void differenceLoop(benchmark::State& state)
	{
		Volumes& v = volumes();
		const float* a = Volumes::data(*v.a);
		const float* b = Volumes::data(*v.b);
		float* out = Volumes::data(*v.out);
		const long long n = (long long)size * size * size;
		for (auto _ : state)
		{
#pragma omp parallel for schedule(static)
			for (long long i = 0; i < n; ++i)
				out[i] = a[i] - b[i];
			benchmark::ClobberMemory();
		}
	}

	void differenceGpu(benchmark::State& state)
	{
		Volumes& v = volumes();
		if (!v.gpuA)
		{
			state.SkipWithError("no OpenGL context");
			return;
		}
		Array<SharedImage> a(*v.gpuA), b(*v.gpuB), out(*v.gpuOut);
		for (auto _ : state)
			out = a - b;
	}


	/// numpy's times of the two expressions on the same volumes, in milliseconds (empty when it
	/// cannot run).
	std::map<std::string, double> numpyTimes()
	{
		Volumes& v = volumes();
		const std::string aPath = "/tmp/imagemath_bench_a.f32", bPath = "/tmp/imagemath_bench_b.f32";
		const std::streamsize bytes = std::streamsize(size_t(size) * size * size * sizeof(float));
		// The temporary stream closes at the end of the statement, so the file is complete before
		// the script opens it.
		std::ofstream(aPath, std::ios::binary).write(reinterpret_cast<const char*>(Volumes::data(*v.a)), bytes);
		std::ofstream(bPath, std::ios::binary).write(reinterpret_cast<const char*>(Volumes::data(*v.b)), bytes);
		const std::string command = std::string("/usr/bin/python3 ") + QUORVANE_BENCH_DIR + "/imagemath_numpy.py " +
		                            aPath + " " + bPath + " " + std::to_string(size) + " " + std::to_string(size) + " " +
		                            std::to_string(size) + " " + std::to_string(lo) + " " + std::to_string(hi) + " " +
		                            std::to_string(factor);
		std::map<std::string, double> result;
		if (FILE* pipe = popen(command.c_str(), "r"))
		{
			char name[64];
			double ms = 0.0;
			// Reads pairs of a name and a time, and stops at the first text that does not fit. The
			// names must be "band" and "difference" for the table to find them.
			while (std::fscanf(pipe, "%63s %lf", name, &ms) == 2)
				result[name] = ms;
			// Waits for the script to end, so the input files are removed only after it has
			// finished with them.
			pclose(pipe);
		}
		std::remove(aPath.c_str());
		std::remove(bPath.c_str());
		return result;
	}
} // namespace

// Wall time is measured because the work may be spread over several threads. The table in main
// looks times up by expression name plus "Loop", "Engine" or "Gpu", so renaming a benchmark
// function means changing the lookup too.
BENCHMARK(bandEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(bandLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(bandGpu)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(differenceEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(differenceLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(differenceGpu)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
	Log::setConsoleEnabled(false);
	benchmark::Initialize(&argc, argv);
	volumes();
	RecordingReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	// numpy starts only after the last benchmark, so the two do not compete for the cores.
	const std::map<std::string, double> numpy = numpyTimes();

	std::printf("\n%-11s %12s %12s %12s %12s   (ms; ratio to the hand-written loop)\n", "expression", "loop",
	            "engine CPU", "engine GPU", "numpy");
	for (const std::string name : {"band", "difference"})
	{
		// Gives -1 for a time that was not recorded, for example when a filter left the benchmark
		// out or the script did not run.
		const auto time = [&](const std::map<std::string, double>& times, const std::string& key)
		{
			const auto it = times.find(key);
			return it == times.end() ? -1.0 : it->second;
		};
		const double loop = time(reporter.times, name + "Loop");
		// Prints a missing time as "-". Otherwise the digits are cut, not rounded: 12.5 ms against
		// a loop of 10 ms gives "12.5000 (1.25x)", and a ratio above 1 means slower than the loop.
		const auto cell = [&](double ms)
		{ return ms < 0 ? std::string("-") : std::to_string(ms).substr(0, 7) + " (" + std::to_string(ms / loop).substr(0, 4) + "x)"; };
		std::printf("%-11s %12.2f %20s %20s %20s\n", name.c_str(), loop, cell(time(reporter.times, name + "Engine")).c_str(),
		            cell(time(reporter.times, name + "Gpu")).c_str(), cell(time(numpy, name)).c_str());
	}
	benchmark::Shutdown();
	return 0;
}
