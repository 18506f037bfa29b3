// Interactive random walker on a 256 x 256 x 128 volume with painted seeds, with the panel's
// settings (Adaptiveness 75, resolution slider 3 of 4 levels: "Min Level" 2):
//   - FirstCompute: a new algorithm and its first Compute (graph building and the solve);
//   - RepeatCompute: a Compute after one more brush stroke, re-using the previous solution,
//     which is what the user waits for while refining the seeds;
//   - EditCompute: the same after a stroke that changes the result: a background stroke across
//     ball A and its object seeds, painted and erased in turn.
// After the Google Benchmark runs, the same data and seeds go to scikit-image's random_walker
// (/usr/bin/python3 from Debian's python3-skimage, mode cg_j, its default beta and tolerance),
// and both times are printed side by side.

#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quorvane;

namespace
{
	constexpr int benchW = 256, benchH = 256, benchD = 128;

	const char* benchScript = R"PY(
import sys, time, warnings
import numpy as np
from skimage.segmentation import random_walker
folder, w, h, d = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
image = np.fromfile(folder + "/image.f32", np.float32).reshape(d, h, w)
labels = np.fromfile(folder + "/labels.u8", np.uint8).reshape(d, h, w).astype(np.int32)
image = (image - image.min()) / (image.max() - image.min())
warnings.simplefilter("ignore")
start = time.perf_counter()
result = random_walker(image, labels, mode="cg_j")
print("%.3f" % ((time.perf_counter() - start) * 1000.0))
)PY";

	struct BenchVolume
	{
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
	};

	// Two noisy bright balls; object strokes across ball A on five slices, background strokes
	// on a circle around it and across ball B, each a brush of radius 3 voxels.
	BenchVolume makeBenchVolume()
	{
		const Eigen::Vector3i dims(benchW, benchH, benchD);
		auto image = TypedImage<float>::create(dims);
		auto labels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, dims));
		const Eigen::Vector3d a(0.3 * benchW, 0.5 * benchH, 0.5 * benchD), b(0.72 * benchW, 0.5 * benchH, 0.5 * benchD);
		const double radius = 40.0;
		std::mt19937 rng(5);
		std::normal_distribution<float> noise(0.f, 12.f);
		for (int z = 0; z < benchD; ++z)
			for (int y = 0; y < benchH; ++y)
				for (int x = 0; x < benchW; ++x)
				{
					const Eigen::Vector3d p(x, y, z);
					const bool in = (p - a).norm() < radius || (p - b).norm() < radius * 0.8;
					image->at(x, y, z) = (in ? 120.f : 40.f) + noise(rng);
				}
		auto dab = [&](double cx, double cy, int z, uint8_t value)
		{
			for (int y = int(cy) - 3; y <= int(cy) + 3; ++y)
				for (int x = int(cx) - 3; x <= int(cx) + 3; ++x)
					if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 9.0 && x >= 0 && y >= 0 && x < benchW && y < benchH)
						labels->at(x, y, z) = value;
		};
		for (int dz : {-24, -12, 0, 12, 24})
		{
			const int z = int(a.z()) + dz;
			for (double t = -0.5; t <= 0.5; t += 0.02)
				dab(a.x() + t * radius, a.y(), z, 1);
			for (double angle = 0.0; angle < 6.283; angle += 0.02)
				dab(a.x() + 1.35 * radius * std::cos(angle), a.y() + 1.35 * radius * std::sin(angle), z, 2);
			for (double t = -0.4; t <= 0.4; t += 0.02)
				dab(b.x(), b.y() + t * radius, z, 2);
		}
		return {std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image))),
				std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)))};
	}

	// The panel's settings before Run Segmentation.
	void panelSettings(InteractiveSegmentationAlgorithm& algorithm)
	{
		algorithm.settings.adaptiveness = 75.0;
		algorithm.settings.numLevels = 4;
		algorithm.settings.minLevel = 2;
	}

	// One more background dab between ball A and its ring of seeds, painted and erased in turn,
	// so that every run sees changed seeds inside the box it already solves in.
	void oneMoreStroke(SharedImageSet& labels, int run)
	{
		auto& frame = static_cast<TypedImage<uint8_t>&>(*labels.mem(0));
		const int x = int(0.3 * benchW), y0 = int(0.5 * benchH + 48);
		for (int y = y0; y < y0 + 4; ++y)
			frame.at(x, y, benchD / 2) = uint8_t(run % 2 ? 2 : 0);
		labels.get(0)->setDirtyMem();
	}

	// A background stroke across ball A on its middle slice, cutting its object seeds; even runs
	// put back what it covered.
	class CuttingStroke
	{
	public:
		explicit CuttingStroke(SharedImageSet& labels)
			: m_labels(labels)
		{
			forEachVoxel([&](uint8_t& v) { m_covered.push_back(v); });
		}
		void apply(int run)
		{
			size_t k = 0;
			forEachVoxel([&](uint8_t& v) { v = run % 2 ? uint8_t(2) : m_covered[k++]; });
			m_labels.get(0)->setDirtyMem();
		}

	private:
		template <typename F>
		void forEachVoxel(F f)
		{
			auto& frame = static_cast<TypedImage<uint8_t>&>(*m_labels.mem(0));
			for (int y = int(0.5 * benchH) - 40; y < int(0.5 * benchH) + 40; ++y)
				for (int x = int(0.3 * benchW) + 10; x < int(0.3 * benchW) + 13; ++x)
					f(frame.at(x, y, benchD / 2));
		}
		SharedImageSet& m_labels;
		std::vector<uint8_t> m_covered;
	};

	void FirstCompute(benchmark::State& state)
	{
		Log::setConsoleEnabled(false);
		BenchVolume volume = makeBenchVolume();
		const auto seeds = volume.labels->mem(0)->clone();
		for (auto _ : state)
		{
			volume.labels->get(0)->update(*seeds);
			InteractiveSegmentationAlgorithm algorithm(*volume.image, volume.labels.get(), nullptr);
			panelSettings(algorithm);
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success)
				state.SkipWithError("the segmentation failed");
		}
	}

	void RepeatCompute(benchmark::State& state)
	{
		Log::setConsoleEnabled(false);
		BenchVolume volume = makeBenchVolume();
		InteractiveSegmentationAlgorithm algorithm(*volume.image, volume.labels.get(), nullptr);
		panelSettings(algorithm);
		algorithm.compute();
		int run = 0;
		for (auto _ : state)
		{
			oneMoreStroke(*volume.labels, ++run);
			algorithm.prepareForComputation();
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success)
				state.SkipWithError("the segmentation failed");
		}
	}

	void EditCompute(benchmark::State& state)
	{
		Log::setConsoleEnabled(false);
		BenchVolume volume = makeBenchVolume();
		CuttingStroke stroke(*volume.labels);
		InteractiveSegmentationAlgorithm algorithm(*volume.image, volume.labels.get(), nullptr);
		panelSettings(algorithm);
		algorithm.compute();
		int run = 0;
		for (auto _ : state)
		{
			stroke.apply(++run);
			algorithm.prepareForComputation();
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success)
				state.SkipWithError("the segmentation failed");
		}
	}

	// scikit-image's time in milliseconds on the same data and seeds, or a negative value.
	double skimageTime()
	{
		BenchVolume volume = makeBenchVolume();
		const std::filesystem::path folder =
			std::filesystem::temp_directory_path() / ("interactive-bench-" + std::to_string(::getpid()));
		std::filesystem::create_directories(folder);
		const MemImage& image = *volume.image->mem(0);
		const MemImage& labels = *volume.labels->mem(0);
		std::ofstream(folder / "image.f32", std::ios::binary)
			.write(static_cast<const char*>(image.pointer()), std::streamsize(image.byteSize()));
		std::ofstream(folder / "labels.u8", std::ios::binary)
			.write(static_cast<const char*>(labels.pointer()), std::streamsize(labels.byteSize()));
		std::ofstream(folder / "compare.py") << benchScript;
		const std::string command = "/usr/bin/python3 " + (folder / "compare.py").string() + " " + folder.string() + " " +
									std::to_string(benchW) + " " + std::to_string(benchH) + " " + std::to_string(benchD);
		double ms = -1.0;
		if (FILE* pipe = popen(command.c_str(), "r"))
		{
			if (std::fscanf(pipe, "%lf", &ms) != 1)
				ms = -1.0;
			pclose(pipe);
		}
		std::filesystem::remove_all(folder);
		return ms;
	}
}

BENCHMARK(FirstCompute)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RepeatCompute)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(EditCompute)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	// The side-by-side figures, each from its own runs.
	Log::setConsoleEnabled(false);
	BenchVolume volume = makeBenchVolume();
	CuttingStroke stroke(*volume.labels);
	Timer timer;
	InteractiveSegmentationAlgorithm algorithm(*volume.image, volume.labels.get(), nullptr);
	panelSettings(algorithm);
	algorithm.compute();
	const double first = timer.getPassedMsAndReset();
	double repeat = 1e300;
	for (int run = 1; run <= 5; ++run)
	{
		oneMoreStroke(*volume.labels, run);
		timer.getPassedMsAndReset();
		algorithm.prepareForComputation();
		algorithm.compute();
		repeat = std::min(repeat, timer.getPassedMs());
	}
	double edit = 0.0;
	for (int run = 1; run <= 4; ++run)
	{
		stroke.apply(run);
		timer.getPassedMsAndReset();
		algorithm.prepareForComputation();
		algorithm.compute();
		edit += timer.getPassedMs() / 4.0;
	}
	const double theirs = skimageTime();
	std::printf("interactive random walker on %dx%dx%d with painted seeds\n", benchW, benchH, benchD);
	std::printf("  ours, first Compute:              %10.1f ms\n", first);
	std::printf("  ours, later Compute (best of 5):  %10.1f ms\n", repeat);
	std::printf("  ours, later Compute, cutting stroke (mean of 4): %10.1f ms\n", edit);
	if (theirs >= 0.0)
	{
		std::printf("  scikit-image random_walker:       %10.1f ms\n", theirs);
		std::printf("  speed-up of a later Compute:      %10.1fx\n", theirs / repeat);
	}
	else
		std::printf("  scikit-image random_walker:       not available\n");
	return 0;
}
