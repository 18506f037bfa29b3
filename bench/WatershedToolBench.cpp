// The interactive watershed tool's preview after a seed edit on a 256³ volume (the time from the
// edit to the finished preview taken by the GUI thread), beside one run of the watershed algorithm
// on the same image and seeds. Prints both and their ratio (target: at most 1.5).
//     WatershedToolBench [size = 256]

#include "RecordingReporter.h"

#include "interactive/WatershedSegmentationAlgorithm.h"
#include "interactive/WatershedTool.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace Quorvane;

namespace
{
	// Has to be set before the first call of watershedToolBenchData(), which builds the volume
	// with this size once and keeps it.
	int watershedToolBenchSize = 256;

	struct WatershedToolBenchData
	{
		// `labels` is the working copy that the algorithm and the tool are given, while `seeds`
		// stays untouched, so that each benchmark can start again from the same seeds.
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		std::unique_ptr<TypedImage<unsigned char>> seeds;
	};

	/// Five spheres with a deterministic texture on a background; a seed ball in each sphere, background seeds in a corner.
	WatershedToolBenchData& watershedToolBenchData()
	{
		static WatershedToolBenchData data = [] {
			const int n = watershedToolBenchSize;
			const Eigen::Vector3i size(n, n, n);
			auto image = TypedImage<float>::create(size);
			auto seeds = TypedImage<unsigned char>::create(size);
			// The first three components are the centre and the fourth is the radius, all as
			// fractions of the edge length.
			const Eigen::Vector4d spheres[] = {{0.3, 0.3, 0.3, 0.18}, {0.7, 0.3, 0.6, 0.2}, {0.35, 0.7, 0.7, 0.16},
											   {0.7, 0.72, 0.25, 0.15}, {0.5, 0.5, 0.5, 0.08}};
			const float values[] = {800.0f, 560.0f, 360.0f, 1000.0f, 680.0f};
#pragma omp parallel for schedule(static)
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < n; ++y)
					for (int x = 0; x < n; ++x)
					{
						const Eigen::Vector3d p = Eigen::Vector3d(x, y, z) / double(n);
						float value = 160.0f;
						unsigned char label = 0;
						for (int s = 0; s < 5; ++s)
						{
							const double r = (p - spheres[s].head<3>()).norm();
							if (r < spheres[s].w())
								value = values[s];
							if (r < 0.03)
								label = (unsigned char)(s + 1);
						}
						if ((p - Eigen::Vector3d(0.08, 0.9, 0.9)).norm() < 0.03)
							label = Seg::WatershedTool::BackgroundSeed;
						// The texture depends on the coordinates alone, so the result is the same
						// however the threads share the slices. It lies between −48 and 48: voxel
						// (1, 2, 3) gives 126 % 97 − 48 = −19.
						image->at(x, y, z) = value + float(((x * 7 + y * 13 + z * 31) % 97) - 48);
						seeds->at(x, y, z) = label;
					}
			WatershedToolBenchData d;
			d.image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
			// Cloned because the seeds themselves move into the struct below.
			d.labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(seeds->clone()));
			d.labels->setModality(Data::LABEL);
			d.seeds = std::move(seeds);
			return d;
		}();
		return data;
	}

	void watershedToolBenchResetLabels(WatershedToolBenchData& data)
	{
		auto& labels = static_cast<TypedImage<unsigned char>&>(*data.labels->mem());
		// Copies into the existing buffer, so the image set and references to it stay valid.
		std::copy(data.seeds->pointer(), data.seeds->pointer() + data.seeds->elementCount(), labels.pointer());
		data.labels->get()->setDirtyMem();
	}

	void watershedAlgorithmRun(benchmark::State& state)
	{
		auto& data = watershedToolBenchData();
		for (auto _ : state)
		{
			state.PauseTiming();
			// Done with the clock stopped: each run starts from the plain seeds, and restoring
			// them is not counted. Constructing the algorithm is.
			watershedToolBenchResetLabels(data);
			state.ResumeTiming();
			WatershedSegmentationAlgorithm algorithm(*data.image, *data.labels);
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success)
				state.SkipWithError("the algorithm failed");
		}
	}

	void watershedToolPreviewAfterEdit(benchmark::State& state)
	{
		auto& data = watershedToolBenchData();
		watershedToolBenchResetLabels(data);
		Seg::WatershedTool tool(*data.image, *data.labels, DisplayWidgetMultiAdapter());
		std::mutex mutex;
		std::condition_variable done;
		// Counts finished computations. The mutex guards it because the signal handler may run on
		// another thread than the waiting benchmark.
		int finished = 0;
		SignalReceiver receiver;
		tool.finished.connect(&receiver, [&](Seg::WatershedTool::StopReason) {
			std::lock_guard lock(mutex);
			++finished;
			done.notify_all();
		});
		// Starts one computation and waits for its end. The count is taken before the start, so a
		// signal that arrives before the wait is not lost. The lock is released around
		// startComputation() because a handler called from within it would block on the same
		// mutex.
		const auto runOnce = [&] {
			std::unique_lock lock(mutex);
			const int before = finished;
			lock.unlock();
			tool.startComputation();
			lock.lock();
			// The predicate also covers spurious wake-ups: only a higher count ends the wait.
			done.wait(lock, [&] { return finished > before; });
			lock.unlock();
			return tool.resultImage() != nullptr;
		};
		// The first computation quantises the image; edits after it reuse the quantised source.
		runOnce();
		auto& labels = static_cast<TypedImage<unsigned char>&>(*data.labels->mem());
		// At size 256 the edited voxel is (130, 128, 128), close to the centre of the fifth
		// sphere, whose seed label is 5.
		const int c = watershedToolBenchSize / 2;
		int edit = 0;
		for (auto _ : state)
		{
			// The edit: a seed voxel of label 5 painted, or taken away again.
			labels.at(c + 2, c, c) = (++edit % 2) ? 5 : 0;
			data.labels->get()->setDirtyMem();
			if (!runOnce())
				state.SkipWithError("no preview");
		}
	}
}

BENCHMARK(watershedAlgorithmRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Wall-clock time is needed here, since the benchmark thread mostly sleeps in the wait and its own
// CPU time would miss work done on other threads.
BENCHMARK(watershedToolPreviewAfterEdit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
	Log::setConsoleEnabled(false);
	benchmark::Initialize(&argc, argv);
	// The library has already removed its own flags from argv, so the first argument left is the
	// size. Text that is not a number gives 0 and is raised to 16.
	if (argc > 1)
		watershedToolBenchSize = std::max(16, std::atoi(argv[1]));
	// Builds the volume up front so that no benchmark pays for it.
	watershedToolBenchData();
	RecordingReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto time = [&](const std::string& name) {
		const auto it = reporter.times.find(name);
		// A benchmark without a recorded time, for example one filtered out, gives −1, and the
		// comparison below is then not printed.
		return it == reporter.times.end() ? -1.0 : it->second;
	};
	const double algorithm = time("watershedAlgorithmRun"), preview = time("watershedToolPreviewAfterEdit");
	if (algorithm > 0 && preview > 0)
		std::printf("\n%d^3: watershed algorithm %.1f ms, tool preview after an edit %.1f ms: ratio %.2f (target at most 1.5)\n",
					watershedToolBenchSize, algorithm, preview, preview / algorithm);
	benchmark::Shutdown();
	return 0;
}
