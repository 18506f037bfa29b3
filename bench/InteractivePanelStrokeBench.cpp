// One paint event of a brush stroke of the interactive segmentation panel, on label maps of
// 256 x 256 x 200 and 512 x 512 x 300 voxels:
//   - paintThroughGate: the segment painted through the panel's gate, as the panel's brush paints
//     it (the gate checks the frame and takes in what the paint wrote);
//   - paintAlone: the same segment painted by the brush's GPU painter without the gate.
// Each iteration is one paint event of one open stroke (a brush of radius 5 voxels walking round
// a circle in the middle slice), so the time per iteration is the cost of a paint, which should
// hardly grow with the volume. Times include glFinish; the machine may be loaded, so read the
// CPU column.

#include "interactive/InteractivePanelGate.h"
#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/LabelPainter.h"
#include "plugin/Repository_QuorvaneSeg.h"
#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

using namespace Quorvane;

namespace
{
	constexpr double strokeRadius = 5.0;
	constexpr int strokeLabel = 1;
	/// Paint events per round of the circle the brush walks.
	constexpr int eventsPerRound = 100;

	struct StrokeVolume
	{
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		std::unique_ptr<InteractiveSegmentationAlgorithm> algorithm;
		Seg::LabelPainter painter;
		Eigen::Vector3i size;
		int event = 0;

		explicit StrokeVolume(const Eigen::Vector3i& dimensions)
		    : size(dimensions)
		{
			auto values = TypedImage<std::uint8_t>::create(size);
			std::mt19937 random(11);
			std::uniform_int_distribution<int> grey(0, 255);
			std::uint8_t* v = values->pointer();
			for (std::size_t i = 0, n = values->elementCount(); i < n; ++i)
				v[i] = std::uint8_t(grey(random));
			image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(values)));
			labels = std::make_unique<SharedImageSet>(
			    std::shared_ptr<MemImage>(TypedImage<std::uint8_t>::create(size)));
			labels->setModality(Data::LABEL);
			algorithm = std::make_unique<InteractiveSegmentationAlgorithm>(*image, labels.get(), nullptr);
			algorithm->gate().start();
			image->get()->gl();
			labels->get()->gl();
			painter.setCurrent(image.get(), labels.get());
			painter.setRadiusPixels(float(strokeRadius));
			painter.setLabel(strokeLabel);
			// Programs built and buffers made once, outside the timed loops.
			painter.paint(world(0), world(1));
			glFinish();
			algorithm->gate().beginStroke(0, strokeLabel);
		}

		/// The brush's position at paint event `k`, in world coordinates.
		Eigen::Vector3d world(int k) const
		{
			const double t = 2.0 * M_PI * double(k % eventsPerRound) / eventsPerRound;
			const Eigen::Vector3d centre = size.cast<double>() / 2.0;
			const double r = 0.25 * std::min(size.x(), size.y());
			return image->get()->pixelToWorld(centre + r * Eigen::Vector3d(std::cos(t), std::sin(t), 0.0));
		}

		/// Paints the next segment of the walk; returns whether the painter reached the image.
		bool paintNext()
		{
			const bool painted = painter.paint(world(event), world(event + 1));
			++event;
			return painted;
		}
	};

	StrokeVolume& strokeVolume(benchmark::State& state)
	{
		static Repository_QuorvaneSeg repository;
		static std::map<int, std::unique_ptr<StrokeVolume>> volumes;
		static const Eigen::Vector3i sizes[] = {{256, 256, 200}, {512, 512, 300}};
		const int index = int(state.range(0));
		state.SetLabel(std::to_string(sizes[index].x()) + "x" + std::to_string(sizes[index].y()) + "x" +
		               std::to_string(sizes[index].z()));
		Resource::addRepository(&repository);
		// One volume at a time, so that the largest fits in memory.
		if (!volumes.count(index))
			volumes.clear();
		auto& slot = volumes[index];
		if (!slot)
			slot = std::make_unique<StrokeVolume>(sizes[index]);
		return *slot;
	}

	void paintThroughGate(benchmark::State& state)
	{
		StrokeVolume& v = strokeVolume(state);
		const std::shared_ptr<SharedImage> frame = v.labels->getShared(0);
		InteractivePanelGate& gate = v.algorithm->gate();
		for (auto _ : state)
		{
			const bool ran = gate.paint(frame,
			                            [&]
			                            {
				                            v.paintNext();
				                            return v.painter.labelMapRegion();
			                            });
			glFinish();
			if (!ran)
			{
				state.SkipWithError("the gate refused the paint");
				break;
			}
		}
	}

	void paintAlone(benchmark::State& state)
	{
		StrokeVolume& v = strokeVolume(state);
		for (auto _ : state)
		{
			v.paintNext();
			glFinish();
		}
	}
}

BENCHMARK(paintThroughGate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(paintAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	Log::setConsoleEnabled(false);
	if (!GL::Context::makeCurrent())
	{
		std::fprintf(stderr, "no OpenGL context\n");
		return 1;
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
