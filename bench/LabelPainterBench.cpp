// GPU label painting on label maps of 128³ and 512³ voxels, beside the same operations written as
// plain OpenMP loops on the CPU:
// - a stroke of 20 segments with radius 5 voxels, painted and merged into the label map (the GPU
//   stroke works on its own bounding box, so its cost should hardly grow with the volume);
// - the threshold tool's apply over the whole frame.
// GPU times include glFinish, so they cover the work, not just its submission. After the
// benchmarks it prints each GPU time beside its CPU loop.

#include "interactive/LabelPainter.h"
#include "interactive/ThresholdTool.h"
#include "plugin/Repository_QuorvaneSeg.h"
#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

using namespace Quorvane;

namespace
{
	constexpr int segments = 20;
	constexpr double radius = 5.0;
	// Both limits are inclusive. Of the 256 equally likely grey values, 81 fall in this range, so
	// about 32 % of the voxels pass.
	constexpr double low = 60.0, high = 140.0;
	constexpr std::uint8_t strokeLabel = 4, thresholdLabel = 6, lockedLabel = 9;

	// One test volume per size, shared by the GPU and CPU benchmarks. The painter and the tool are
	// given plain pointers to the two images, so the images are declared first and thereby
	// destroyed last.
	struct Volume
	{
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		/// The stroke in pixel coordinates (a random walk around the centre).
		std::vector<Eigen::Vector3d> points;
		Seg::LabelPainter painter;
		std::unique_ptr<Seg::ThresholdTool> tool;

		explicit Volume(int n)
		{
			auto values = TypedImage<std::uint8_t>::create(Eigen::Vector3i(n, n, n));
			auto labelValues = TypedImage<std::uint8_t>::create(Eigen::Vector3i(n, n, n));
			std::mt19937 random(7);
			std::uniform_int_distribution<int> grey(0, 255);
			std::uint8_t* v = values->pointer();
			std::uint8_t* l = labelValues->pointer();
			for (std::size_t i = 0; i < std::size_t(n) * n * n; ++i)
			{
				v[i] = std::uint8_t(grey(random));
				// About 1 % of the voxels are locked. As 97 doesn't divide the row length, they
				// are scattered across the rows instead of lining up in columns.
				l[i] = i % 97 == 0 ? lockedLabel : 0;
			}
			image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(values)));
			labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labelValues)));
			labels->setModality(Data::LABEL);
			// Both frames live on the GPU from here on.
			image->get()->gl();
			labels->get()->gl();
			// The steps continue the generator that has just drawn n³ grey values, so each size
			// gets its own walk with the same step statistics.
			std::normal_distribution<double> step(0.0, 3.0);
			Eigen::Vector3d p = Eigen::Vector3d::Constant(n / 2.0);
			// Runs to segments inclusive: 20 segments need 21 points.
			for (int i = 0; i <= segments; ++i)
			{
				points.push_back(p);
				p += Eigen::Vector3d(step(random), step(random), step(random));
			}
			painter.setCurrent(image.get(), labels.get());
			painter.setRadiusPixels(float(radius));
			painter.setLabel(strokeLabel);
			painter.setPreserveLabel(lockedLabel, true);
			tool = std::make_unique<Seg::ThresholdTool>(DisplayWidgetMultiAdapter());
			tool->setTargetLabelMap(image.get(), labels.get());
			tool->setRangeStorage(low, high);
			tool->setActiveLabel(thresholdLabel);
			tool->setPreserveLabel(lockedLabel, true);
			// Programs built and buffers made once, outside the timed loops.
			const SharedImage& frame = *image->get();
			painter.paint(frame.pixelToWorld(points[0]), frame.pixelToWorld(points[1]));
			tool->apply(0);
			// Waits for the warm-up to finish, so none of it spills into the first timed
			// iteration.
			glFinish();
		}
	};

	// Builds a volume on first use and returns the same one afterwards, so setup stays out of the
	// timings and label changes carry over from one benchmark to the next. Needs a current OpenGL
	// context, which main provides before running anything.
	Volume& volume(int n)
	{
		static Repository_QuorvaneSeg repository;
		static std::map<int, std::unique_ptr<Volume>> volumes;
		Resource::addRepository(&repository);
		auto& slot = volumes[n];
		if (!slot)
			slot = std::make_unique<Volume>(n);
		return *slot;
	}

	void strokeGpu(benchmark::State& state)
	{
		Volume& v = volume(int(state.range(0)));
		const SharedImage& frame = *v.image->get();
		std::vector<Seg::LabelPainter::Segment> stroke;
		// Neighbouring segments share a point. The conversion to world coordinates happens once,
		// outside the timed loop.
		for (int i = 0; i < segments; ++i)
			stroke.push_back({frame.pixelToWorld(v.points[i]), frame.pixelToWorld(v.points[i + 1])});
		for (auto _ : state)
		{
			v.painter.paintSegments(stroke);
			glFinish();
		}
	}

	void strokeCpu(benchmark::State& state)
	{
		const int n = int(state.range(0));
		Volume& v = volume(n);
		// The CPU copy of the label map, written directly.
		auto& labels = static_cast<TypedImage<std::uint8_t>&>(*v.labels->mem());
		// Starts out empty, so the first point sets both corners.
		Eigen::AlignedBox3d box;
		for (const Eigen::Vector3d& p : v.points)
			box.extend(p);
		// Grows the box by the radius and rounds outwards: a minimum of 60.3 gives 55, a maximum
		// of 70.2 gives 76. The clamps keep at() inside the volume when the walk comes near a
		// face.
		const Eigen::Vector3i lo = (box.min().array() - radius).floor().cast<int>().max(0);
		const Eigen::Vector3i hi = (box.max().array() + radius).ceil().cast<int>().min(n - 1);
		for (auto _ : state)
		{
#pragma omp parallel for schedule(static)
			// Threads split the z slices, so no two of them write the same voxel.
			for (int z = lo.z(); z <= hi.z(); ++z)
				for (int y = lo.y(); y <= hi.y(); ++y)
					for (int x = lo.x(); x <= hi.x(); ++x)
					{
						const Eigen::Vector3d p(x, y, z);
						bool inside = false;
						for (int s = 0; s < segments && !inside; ++s)
						{
							const Eigen::Vector3d a = v.points[s], ab = v.points[s + 1] - a;
							// Position of the closest point on the segment, clamped to its ends,
							// which gives the stroke round caps. With a = (0, 0, 0), ab = (10, 0,
							// 0) and p = (12, 3, 0), t = 120 / 100 becomes 1 and the squared
							// distance is 4 + 9 = 13, within 25. The lower bound on the divisor
							// turns a segment of zero length into a ball around a.
							const double t = std::clamp((p - a).dot(ab) / std::max(ab.squaredNorm(), 1e-12), 0.0, 1.0);
							inside = (p - a - t * ab).squaredNorm() <= radius * radius;
						}
						std::uint8_t& label = labels.at(x, y, z);
						if (inside && label != lockedLabel)
							label = strokeLabel;
					}
			// Makes the compiler treat the label writes as observed, so it can't drop or merge
			// them across iterations.
			benchmark::ClobberMemory();
		}
		// The loop wrote straight into the pixel memory, so the image is told about it here, once
		// and outside the timing.
		v.labels->get()->setDirtyMem();
	}

	void thresholdGpu(benchmark::State& state)
	{
		Volume& v = volume(int(state.range(0)));
		for (auto _ : state)
		{
			v.tool->apply(0);
			glFinish();
		}
	}

	void thresholdCpu(benchmark::State& state)
	{
		Volume& v = volume(int(state.range(0)));
		const auto& image = static_cast<const TypedImage<std::uint8_t>&>(*v.image->mem());
		auto& labels = static_cast<TypedImage<std::uint8_t>&>(*v.labels->mem());
		const std::int64_t count = std::int64_t(image.descriptor().size());
		const std::uint8_t* in = image.pointer();
		std::uint8_t* out = labels.pointer();
		for (auto _ : state)
		{
#pragma omp parallel for schedule(static)
			// One flat index serves both arrays, which relies on image and labels having the same
			// dimensions.
			for (std::int64_t i = 0; i < count; ++i)
				if (in[i] >= low && in[i] <= high && out[i] != lockedLabel)
					out[i] = thresholdLabel;
			benchmark::ClobberMemory();
		}
		v.labels->get()->setDirtyMem();
	}

	// Passes the runs on to the console reporter unchanged and keeps their times for the table
	// main prints.
	class RecordingReporter : public benchmark::ConsoleReporter
	{
	public:
		void ReportRuns(const std::vector<Run>& runs) override
		{
			// The key holds just function and argument, such as "strokeGpu/128", without the
			// suffixes for iterations and real time. A later run with the same key replaces the
			// earlier time.
			for (const Run& run : runs)
				times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
			ConsoleReporter::ReportRuns(runs);
		}
		std::map<std::string, double> times;
	};
}

// Wall time is needed because the work runs on the GPU or on several threads, which the main
// thread's CPU time would miss.
BENCHMARK(strokeGpu)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(strokeCpu)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(thresholdGpu)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(thresholdCpu)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
	Log::setConsoleEnabled(false);
	if (!GL::Context::makeCurrent())
	{
		std::fprintf(stderr, "no OpenGL context\n");
		return 1;
	}
	benchmark::Initialize(&argc, argv);
	RecordingReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	std::printf("\n%-10s %6s %12s %12s   (ms)\n", "operation", "size", "GPU", "CPU loop");
	// The keys are put together from these strings, so they must match the benchmark function
	// names and arguments. A benchmark left out by a filter shows as 0.000, since the map creates
	// missing entries as zero.
	for (const std::string op : {"stroke", "threshold"})
		for (const std::string n : {"128", "512"})
			std::printf("%-10s %5s³ %12.3f %12.3f\n", op.c_str(), n.c_str(), reporter.times[op + "Gpu/" + n],
						reporter.times[op + "Cpu/" + n]);
	// A ratio near 1 means the stroke's cost doesn't follow the volume, which has 64 times the
	// voxels at 512³.
	const double s128 = reporter.times["strokeGpu/128"], s512 = reporter.times["strokeGpu/512"];
	if (s128 > 0.0)
		std::printf("GPU stroke 512³ / 128³: %.2f\n", s512 / s128);
	benchmark::Shutdown();
	return 0;
}
