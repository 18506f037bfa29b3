// The cost of sound smoothing and of the unit-scaled slice copy, each beside the path it replaced
// (kept here as the reference):
// - the box filter (float volumes of 192³ and 256³, boxes of 3 and 7 as meshes smooth with 1 and
//   3): `Filters::boxFilter3d`, which sums each window from its own values only, beside the plain
//   running-sum filter it grew from and beside the earlier mend that counted NaN and infinities
//   in three more running sums per line;
// - what an iso-mode mesh does before smoothing a float volume of 192³: the earlier float copy with
//   a single-threaded scan for NaN and infinities, beside the parallel scan alone (a float image is
//   copied only when it has such a voxel); and the whole `Seg.LabelToMesh` with Smoothing 1;
// - a 32-bit integer volume of 512 × 512 × 128 made a texture for the slice view: uploaded as it
//   is (the old view, which drew its values through a float shader beyond what float holds), the
//   earlier unit-scaled copy (a whole float copy on the CPU made on one thread),
//   `GlUnitScaledCopy`, which converts in parallel chunks straight into the texture (values beyond
//   2^24), and the range check and upload as stored that values exact in float now take.
// GPU times include glFinish. After the runs it prints each new time beside the old one.

#include "RecordingReporter.h"

#include "labelmap/LabelToMeshAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlUnitScaledCopy.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/ImageProcessing.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Quorvane;

namespace
{
	// The box filter before any mend: the mean of each window as the difference of two running
	// sums over its whole line.
	void plainBoxPass(std::vector<double>& data, const Eigen::Vector3i& d, int axis, int size)
	{
		if (size < 2 || d[axis] < 2)
			return;
		const int before = size / 2, after = size - 1 - before;
		const size_t stride = axis == 0 ? 1 : axis == 1 ? size_t(d.x()) : size_t(d.x()) * d.y();
		const int n = d[axis];
		const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
		const long long lines = (long long)d[a1] * d[a2];
#pragma omp parallel for schedule(static)
		for (long long line = 0; line < lines; ++line)
		{
			Eigen::Vector3i p = Eigen::Vector3i::Zero();
			p[a1] = int(line % d[a1]);
			p[a2] = int(line / d[a1]);
			const size_t base = (size_t(p.z()) * d.y() + p.y()) * d.x() + p.x();
			std::vector<double> prefix(size_t(n) + 1);
			for (int i = 0; i < n; ++i)
				prefix[size_t(i) + 1] = prefix[size_t(i)] + data[base + size_t(i) * stride];
			for (int i = 0; i < n; ++i)
			{
				const int lo = std::max(0, i - before), hi = std::min(n - 1, i + after);
				data[base + size_t(i) * stride] = (prefix[size_t(hi) + 1] - prefix[size_t(lo)]) / (hi - lo + 1);
			}
		}
	}

	// The earlier mend: NaN, +Inf and −Inf counted in running sums of their own.
	void countingBoxPass(std::vector<double>& data, const Eigen::Vector3i& d, int axis, int size)
	{
		if (size < 2 || d[axis] < 2)
			return;
		const int before = size / 2, after = size - 1 - before;
		const size_t stride = axis == 0 ? 1 : axis == 1 ? size_t(d.x()) : size_t(d.x()) * d.y();
		const int n = d[axis];
		const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
		const long long lines = (long long)d[a1] * d[a2];
#pragma omp parallel for schedule(static)
		for (long long line = 0; line < lines; ++line)
		{
			Eigen::Vector3i p = Eigen::Vector3i::Zero();
			p[a1] = int(line % d[a1]);
			p[a2] = int(line / d[a1]);
			const size_t base = (size_t(p.z()) * d.y() + p.y()) * d.x() + p.x();
			std::vector<double> finite(size_t(n) + 1);
			std::vector<int> nan(size_t(n) + 1), plusInf(size_t(n) + 1), minusInf(size_t(n) + 1);
			for (size_t i = 0; i < size_t(n); ++i)
			{
				const double v = data[base + i * stride];
				const bool isFinite = std::isfinite(v);
				finite[i + 1] = finite[i] + (isFinite ? v : 0.0);
				nan[i + 1] = nan[i] + int(std::isnan(v));
				plusInf[i + 1] = plusInf[i] + int(!isFinite && v > 0.0);
				minusInf[i + 1] = minusInf[i] + int(!isFinite && v < 0.0);
			}
			for (int i = 0; i < n; ++i)
			{
				const size_t a = size_t(std::max(0, i - before)), b = size_t(std::min(n - 1, i + after)) + 1;
				const int nans = nan[b] - nan[a], plus = plusInf[b] - plusInf[a], minus = minusInf[b] - minusInf[a];
				double mean = (finite[b] - finite[a]) / double(b - a);
				if (nans > 0 || (plus > 0 && minus > 0))
					mean = std::numeric_limits<double>::quiet_NaN();
				else if (plus > 0)
					mean = std::numeric_limits<double>::infinity();
				else if (minus > 0)
					mean = -std::numeric_limits<double>::infinity();
				data[base + size_t(i) * stride] = mean;
			}
		}
	}

	// Both old filters read and wrote the image one element at a time, as this does.
	template <typename Pass>
	std::unique_ptr<MemImage> oldBoxFilter(const MemImage& image, int size, Pass pass)
	{
		auto result = MemImage::create(image.descriptor());
		const size_t n = image.elementCount();
		std::vector<double> data(n);
		for (size_t i = 0; i < n; ++i)
			data[i] = image.valueAt(i);
		for (int axis = 0; axis < 3; ++axis)
			pass(data, image.dimensions(), axis, size);
		for (size_t i = 0; i < n; ++i)
			result->setValueAt(i, data[i]);
		return result;
	}

	/// A float volume of CT-like values: a ball of 1000 in noise around 0.
	const TypedImage<float>& ctVolume(int n)
	{
		static std::map<int, std::unique_ptr<TypedImage<float>>> volumes;
		auto& volume = volumes[n];
		if (!volume)
		{
			volume = TypedImage<float>::create(Eigen::Vector3i(n, n, n));
			std::mt19937 random(11);
			std::normal_distribution<float> noise(0.0f, 40.0f);
			const double c = 0.5 * (n - 1), r = 0.3 * n;
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < n; ++y)
					for (int x = 0; x < n; ++x)
					{
						const bool inside = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(c)).norm() < r;
						volume->at(x, y, z) = (inside ? 1000.0f : 0.0f) + noise(random);
					}
		}
		return *volume;
	}

	void boxNew(benchmark::State& state)
	{
		const auto& volume = ctVolume(int(state.range(0)));
		for (auto _ : state)
			benchmark::DoNotOptimize(Filters::boxFilter3d(volume, int(state.range(1)), int(state.range(1)), int(state.range(1))));
	}

	void boxPlainOld(benchmark::State& state)
	{
		const auto& volume = ctVolume(int(state.range(0)));
		for (auto _ : state)
			benchmark::DoNotOptimize(oldBoxFilter(volume, int(state.range(1)), plainBoxPass));
	}

	void boxCountingOld(benchmark::State& state)
	{
		const auto& volume = ctVolume(int(state.range(0)));
		for (auto _ : state)
			benchmark::DoNotOptimize(oldBoxFilter(volume, int(state.range(1)), countingBoxPass));
	}

	// The earlier preparation of a float volume: a float copy, then a scan on one thread.
	void meshPreparationOld(benchmark::State& state)
	{
		const auto& volume = ctVolume(192);
		for (auto _ : state)
		{
			auto copy = ImageProcessing::createFloat(volume, ImageProcessing::KeepStoredValues);
			size_t broken = 0;
			for (size_t i = 0; i < copy->elementCount(); ++i)
				broken += std::isfinite(copy->pointer()[i]) ? 0 : 1;
			benchmark::DoNotOptimize(broken);
		}
	}

	void meshPreparationNew(benchmark::State& state)
	{
		const auto& volume = ctVolume(192);
		for (auto _ : state)
			benchmark::DoNotOptimize(ImageProcessing::hasNonFinite(volume));
	}

	void meshSmoothing1(benchmark::State& state)
	{
		SharedImageSet set(std::shared_ptr<MemImage>(ctVolume(192).clone()));
		for (auto _ : state)
		{
			LabelToMeshAlgorithm algorithm(&set);
			algorithm.p_labelMapMode.setValue(false);
			algorithm.p_isoValue.setValue(500.0);
			algorithm.p_smoothing.setValue(1);
			algorithm.compute();
			if (algorithm.status() != 0)
				state.SkipWithError("no mesh");
		}
	}

	/// A 32-bit integer volume of 512 × 512 × 128 with CT-like values.
	std::shared_ptr<TypedImage<std::int32_t>> intVolume()
	{
		static std::shared_ptr<TypedImage<std::int32_t>> volume;
		if (!volume)
		{
			volume = std::make_shared<TypedImage<std::int32_t>>(Eigen::Vector3i(512, 512, 128));
			std::mt19937 random(5);
			std::uniform_int_distribution<std::int32_t> value(-1024, 3071);
			for (size_t i = 0; i < volume->elementCount(); ++i)
				volume->pointer()[i] = value(random);
		}
		return volume;
	}

	void sliceTextureAsStored(benchmark::State& state)
	{
		const auto volume = intVolume();
		for (auto _ : state)
		{
			GlImage texture(*volume);
			glFinish();
		}
	}

	// What the slice view now does for a 32-bit integer frame whose values are exact in float:
	// one parallel pass for the value range, then the upload as stored into an integer texture.
	void sliceTextureExactIntegers(benchmark::State& state)
	{
		const auto volume = intVolume();
		for (auto _ : state)
		{
			const Eigen::Vector2d range = ImageProcessing::finiteValueRange(*volume);
			benchmark::DoNotOptimize(range);
			GlImage texture(*volume);
			glFinish();
		}
	}

	// The earlier unit-scaled copy: the range, a whole float copy in double on one thread, its upload.
	void sliceTextureWholeCopy(benchmark::State& state)
	{
		const auto volume = intVolume();
		for (auto _ : state)
		{
			const Eigen::Vector2d range = ImageProcessing::finiteValueRange(*volume);
			auto copy = TypedImage<float>::create(volume->dimensions());
			const double low = range[0], span = std::max(1.0, range[1] - range[0]);
			for (size_t i = 0; i < volume->elementCount(); ++i)
				copy->pointer()[i] = float((volume->descriptor().storageToOriginal(double(volume->pointer()[i])) - low) / span);
			GlImage texture(*copy);
			glFinish();
		}
	}

	void sliceTextureUnitScaled(benchmark::State& state)
	{
		SharedImage frame{std::shared_ptr<MemImage>(intVolume())};
		for (auto _ : state)
		{
			GlUnitScaledCopy copy;
			SharedImage* shown = copy.copyOf(frame);
			if (!shown || !shown->gl())
				state.SkipWithError("no copy");
			glFinish();
		}
	}
}

BENCHMARK(meshPreparationOld)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(meshPreparationNew)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(meshSmoothing1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(sliceTextureAsStored)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(sliceTextureExactIntegers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(sliceTextureWholeCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(sliceTextureUnitScaled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
	Log::setConsoleEnabled(false);
	if (!GL::Context::makeCurrent())
	{
		std::fprintf(stderr, "no OpenGL context\n");
		return 1;
	}
	// One name per volume and box, which the reporter keys its times by.
	for (const int n : {192, 256})
		for (const int size : {3, 7})
			for (const auto& [name, run] : {std::pair{"boxNew", &boxNew}, std::pair{"boxPlainOld", &boxPlainOld},
											std::pair{"boxCountingOld", &boxCountingOld}})
				benchmark::RegisterBenchmark((std::string(name) + "_" + std::to_string(n) + "_" + std::to_string(size)).c_str(), run)
					->Args({n, size})
					->Unit(benchmark::kMillisecond)
					->UseRealTime()
					->Iterations(5);
	benchmark::Initialize(&argc, argv);
	RecordingReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	auto& t = reporter.times;
	std::printf("\n%-28s %12s %12s %12s   (ms)\n", "box filter", "new", "plain old", "counting old");
	for (const char* args : {"192_3", "192_7", "256_3", "256_7"})
		std::printf("%-28s %12.1f %12.1f %12.1f\n", args, t[std::string("boxNew_") + args],
					t[std::string("boxPlainOld_") + args], t[std::string("boxCountingOld_") + args]);
	std::printf("%-28s %12.1f %12.1f\n", "mesh preparation 192^3", t["meshPreparationNew"], t["meshPreparationOld"]);
	std::printf("%-28s %12.1f\n", "LabelToMesh 192^3 smoothing 1", t["meshSmoothing1"]);
	std::printf("%-28s %12.1f %12.1f %12.1f %12.1f\n", "int32 slice texture", t["sliceTextureExactIntegers"],
				t["sliceTextureUnitScaled"], t["sliceTextureAsStored"], t["sliceTextureWholeCopy"]);
	std::printf("(slice texture columns: values exact in float (new), beyond them: unit-scaled, as stored (old), "
				"earlier whole copy)\n");
	benchmark::Shutdown();
	return 0;
}
