// Undo stack costs: recording a level of a 128-frame 512 × 512 sequence in which one frame changed
// against compressing every frame; recording and restoring a 256³ volume against the zstd
// command-line tool at level 1 on one thread; and the memory of 100 levels of one-frame edits.
// Prints the figures and their ratios, then runs the Google Benchmark cases.

#include "sdk/core/Compression.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "structures/UndoRecorder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

using namespace Quorvane;

namespace
{
	/// A label map of `frames` frames of w × h × d with a few labelled balls per frame.
	std::unique_ptr<SharedImageSet> undoBenchLabels(int frames, int w, int h, int d, unsigned seed)
	{
		// The generator is seeded by the caller, so equal arguments give the same label map on
		// each run and the timings compare like with like.
		auto set = std::make_unique<SharedImageSet>();
		set->setModality(Data::LABEL);
		std::mt19937 random(seed);
		for (int f = 0; f < frames; ++f)
		{
			auto image = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, w, h, d));
			for (int ball = 0; ball < 4; ++ball)
			{
				const int cx = int(random() % unsigned(w)), cy = int(random() % unsigned(h)), cz = int(random() % unsigned(d));
				// The radius lies between 10 and 49 voxels. Balls may overlap, and the later one
				// then overwrites the label of the earlier one.
				const int r = 10 + int(random() % 40);
				const std::uint8_t value = std::uint8_t(1 + ball);
				// The bounds clip the ball to the image. With d = 1 the centre is cz = 0 and only
				// z = 0 is visited, so a ball becomes a disc in the single slice.
				for (int z = std::max(0, cz - r); z < std::min(d, cz + r); ++z)
					for (int y = std::max(0, cy - r); y < std::min(h, cy + r); ++y)
						for (int x = std::max(0, cx - r); x < std::min(w, cx + r); ++x)
							if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
								image->at(x, y, z) = value;
			}
			set->add(std::shared_ptr<MemImage>(std::move(image)));
		}
		return set;
	}

	// Paints a 30 × 30 square into the middle slice of one frame. Value and position follow from
	// the step, with the coordinates wrapping at the borders: step 3 writes the value 4 from x =
	// 21, y = 9.
	void undoBenchEdit(SharedImageSet& set, int frame, int step)
	{
		MemImage* image = set.mem(frame);
		const auto& d = image->descriptor();
		for (int y = 0; y < 30; ++y)
			for (int x = 0; x < 30; ++x)
				image->setValue(1 + step % 5, (x + 7 * step) % d.width, (y + 3 * step) % d.height, d.slices / 2);
		set.get(frame)->setDirtyMem();
	}

	// Returns the shortest of the runs, which is the one least disturbed by other load. The
	// callable runs `repeats` times, so its side effects add up: a lambda that records a level
	// leaves five of them behind.
	template <typename F>
	double undoBenchSeconds(F&& f, int repeats = 5)
	{
		double best = 1e30;
		for (int i = 0; i < repeats; ++i)
		{
			const auto start = std::chrono::steady_clock::now();
			f();
			best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
		}
		return best;
	}

	void undoBenchFigures()
	{
		// 1. One changed frame of a sequence.
		auto sequence = undoBenchLabels(128, 512, 512, 1, 1);
		std::uint64_t firstLevelBytes = 0;
		const double all = undoBenchSeconds([&] {
			// A fresh recorder for each repeat makes every timed run record a first level, with no
			// earlier level to build on. Its construction and destruction are part of the time.
			Seg::UndoRecorder recorder(*sequence, ~std::uint64_t(0));
			recorder.recordUndoLevel("all", 0);
			firstLevelBytes = recorder.currentSize();
		});
		// This recorder outlives the timing and already holds a full level, so the edits timed
		// below are recorded on top of it.
		Seg::UndoRecorder recorder(*sequence, ~std::uint64_t(0));
		recorder.recordUndoLevel("all", 0);
		int step = 0;
		const double one = undoBenchSeconds([&] {
			// The counter is captured by reference, so the five repeats edit frames 1 to 5 in
			// turn. The small edit itself is timed together with the recording.
			++step;
			undoBenchEdit(*sequence, step % 128, step);
			recorder.recordUndoLevel("edit", std::uint64_t(step), {std::uint64_t(step % 128)});
		});
		std::printf("sequence 128 x 512^2: compress all frames %.2f ms, record one changed frame %.3f ms, ratio %.4f (target < 0.1)\n",
					all * 1e3, one * 1e3, one / all);

		// 2. Memory of 100 levels of one-frame edits.
		Seg::UndoRecorder hundred(*sequence, ~std::uint64_t(0));
		hundred.recordUndoLevel("all", 0);
		// The size with only the full level in it serves as the cost of one compressed sequence in
		// the ratio below.
		const std::uint64_t base = hundred.currentSize();
		std::uint64_t changed = 0;
		for (int i = 1; i <= 100; ++i)
		{
			// With i from 1 to 100 the modulo changes nothing: frames 1 to 100 are edited once
			// each.
			undoBenchEdit(*sequence, i % 128, i);
			hundred.recordUndoLevel("edit", std::uint64_t(i), {std::uint64_t(i % 128)});
			// Must follow the recording directly, since it reads the edited frame's compressed
			// size from the newest level.
			changed += hundred.levels().back().frames[std::size_t(i % 128)]->size();
		}
		std::printf("memory of 101 levels: %.2f MB; one compressed sequence %.2f MB + changed frames %.2f MB; ratio %.3f (target <= 2)\n",
					hundred.currentSize() / 1e6, base / 1e6, changed / 1e6, double(hundred.currentSize()) / double(base + changed));

		// 3. A 256³ volume against the zstd tool at level 1 on one thread.
		auto volume = undoBenchLabels(1, 256, 256, 256, 2);
		// Kept apart from the recorders in the timed lambda, which die after each repeat:
		// restoring needs a level that is still there.
		Seg::UndoRecorder volumeRecorder(*volume, ~std::uint64_t(0));
		const double record = undoBenchSeconds([&] {
			Seg::UndoRecorder fresh(*volume, ~std::uint64_t(0));
			fresh.recordUndoLevel("all", 0);
		});
		volumeRecorder.recordUndoLevel("all", 0);
		const double restore = undoBenchSeconds([&] { volumeRecorder.restoreUndoLevel(0); });

		// The process id in the name keeps two runs at the same time out of each other's files.
		const auto dir = std::filesystem::temp_directory_path() / ("undo-bench-" + std::to_string(::getpid()));
		std::filesystem::create_directories(dir);
		const auto raw = dir / "volume.raw";
		// The temporary stream is destroyed at the end of this statement, so the file is flushed
		// and closed before the tool opens it.
		std::ofstream(raw, std::ios::binary)
			.write(static_cast<const char*>(volume->mem(0)->pointer()), std::streamsize(volume->mem(0)->byteSize()));
		// The -f flag lets the repeated runs overwrite the output of the run before.
		const std::string compressCmd = "zstd -q -f -1 -T1 " + raw.string() + " -o " + (dir / "volume.zst").string();
		const std::string decompressCmd = "zstd -q -f -d -T1 " + (dir / "volume.zst").string() + " -o " + (dir / "back.raw").string();
		// Once a command fails, the && stops further ones from being started. The times are then
		// meaningless, and the check below leaves them out.
		bool toolOk = true;
		const double toolCompress = undoBenchSeconds([&] { toolOk = toolOk && std::system(compressCmd.c_str()) == 0; });
		const double toolDecompress = undoBenchSeconds([&] { toolOk = toolOk && std::system(decompressCmd.c_str()) == 0; });
		std::filesystem::remove_all(dir);
		if (!toolOk)
			std::printf("zstd command-line tool not usable: no comparison\n");
		else
			std::printf("volume 256^3: record %.2f ms vs zstd -1 -T1 %.2f ms (ratio %.2f); restore %.2f ms vs zstd -d %.2f ms "
						"(ratio %.2f); target <= 1.5 (the tool's times include process start and file I/O)\n",
						record * 1e3, toolCompress * 1e3, record / toolCompress, restore * 1e3, toolDecompress * 1e3,
						restore / toolDecompress);
	}

	void BM_RecordOneChangedFrameOfSequence(benchmark::State& state)
	{
		auto sequence = undoBenchLabels(128, 512, 512, 1, 1);
		Seg::UndoRecorder recorder(*sequence, std::uint64_t(1) << 32);
		recorder.recordUndoLevel("all", 0);
		int step = 0;
		// The setup above lies outside the timed loop, so only the edit and its recording are
		// measured. After 128 steps the edits come round to the same frames again.
		for (auto _ : state)
		{
			++step;
			undoBenchEdit(*sequence, step % 128, step);
			recorder.recordUndoLevel("edit", std::uint64_t(step), {std::uint64_t(step % 128)});
		}
	}
	BENCHMARK(BM_RecordOneChangedFrameOfSequence)->Unit(benchmark::kMillisecond);

	void BM_RecordAndRestoreVolume(benchmark::State& state)
	{
		auto volume = undoBenchLabels(1, 256, 256, 256, 2);
		for (auto _ : state)
		{
			// Built anew in each iteration so that the recording always handles a first level and
			// levels do not pile up.
			Seg::UndoRecorder recorder(*volume, ~std::uint64_t(0));
			recorder.recordUndoLevel("all", 0);
			benchmark::DoNotOptimize(recorder.restoreUndoLevel(0));
		}
	}
	BENCHMARK(BM_RecordAndRestoreVolume)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
	// Runs before the library reads its arguments, so a benchmark filter has no influence on these
	// figures.
	undoBenchFigures();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
