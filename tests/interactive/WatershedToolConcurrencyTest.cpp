// Watershed tool across its worker thread: an edit during a running flood restarts it, the image
// may change on the GUI thread while the worker works, and the tool can be destroyed while a
// flood runs.
#include "PaintTestSupport.h"
#include "ThreadGate.h"
#include "WatershedToolWaiter.h"

#include "interactive/WatershedSegmentationAlgorithm.h"
#include "interactive/WatershedTool.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <atomic>


using namespace Quorvane;
using Quorvane::Seg::WatershedTool;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;
using WatershedToolTest::Waiter;

namespace
{
	constexpr int wsConcurrencySize = 40;

	/// A noisy volume: a flood over it takes many queue passes.
	float wsConcurrencyNoise(int x, int y, int z)
	{
		return float((x * 73856093u ^ y * 19349663u ^ z * 83492791u) % 251u);
	}

	std::uint8_t wsConcurrencySeeds(int x, int y, int z)
	{
		if (y == 20 && z == 20 && (x == 10 || x == 30))
			return x == 10 ? 1 : 2;
		return x == 3 && y == 3 && z == 3 ? WatershedTool::BackgroundSeed : 0;
	}

	std::vector<int> wsConcurrencyValues(const MemImage& image)
	{
		const auto& typed = static_cast<const TypedImage<unsigned char>&>(image);
		return std::vector<int>(typed.pointer(), typed.pointer() + typed.elementCount());
	}

	/// The watershed algorithm's flood of `labels` over `image`, background seeds cleared.
	std::vector<int> wsConcurrencyReference(const SharedImageSet& image, const SharedImageSet& labels)
	{
		auto imageCopy = image.clone();
		auto labelCopy = labels.clone();
		WatershedSegmentationAlgorithm algorithm(*imageCopy, *labelCopy);
		algorithm.compute();
		std::vector<int> out = wsConcurrencyValues(*labelCopy->mem());
		std::replace(out.begin(), out.end(), int(WatershedTool::BackgroundSeed), 0);
		return out;
	}

	std::unique_ptr<SharedImageSet> wsConcurrencyImage()
	{
		const Eigen::Vector3i size(wsConcurrencySize, wsConcurrencySize, wsConcurrencySize);
		return makeSet<float>(size, Eigen::Vector3d::Ones(), wsConcurrencyNoise, Data::NONE);
	}
}

TEST(WatershedToolConcurrency, AnEditDuringARunningFloodRestartsIt)
{
	auto image = wsConcurrencyImage();
	const Eigen::Vector3i size(wsConcurrencySize, wsConcurrencySize, wsConcurrencySize);
	auto labels = makeLabels(size, Eigen::Vector3d::Ones(), wsConcurrencySeeds);
	WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
	Testing::ThreadGate gate;
	SignalReceiver receiver;
	tool.progress.connect(&receiver, [&gate](int, int) { gate.pass(); });
	Waiter waiter(tool);
	tool.startComputation();
	gate.waitArrived();
	// The user paints a third label while the first flood runs, and the flood restarts.
	auto& l = static_cast<TypedImage<unsigned char>&>(*labels->mem());
	l.at(20, 30, 20) = 3;
	labels->get()->setDirtyMem();
	tool.startComputation();
	gate.open();
	EXPECT_EQ(waiter.wait(2), WatershedTool::ResultReady);
	EXPECT_EQ(waiter.reasons().front(), WatershedTool::Canceled);
	ASSERT_NE(tool.resultImage(), nullptr);
	const std::vector<int> result = wsConcurrencyValues(*tool.resultImage()->mem());
	EXPECT_EQ(result, wsConcurrencyReference(*image, *labels));
	EXPECT_EQ(result[l.index(20, 30, 20)], 3);
}

TEST(WatershedToolConcurrency, AnEditAfterTheLastCancelCheckNeverBringsBackTheOldResult)
{
	// The first pass is held at the end of its post-process, where a cancel no longer stops it:
	// the user paints a third label and restarts there. The old pass still ends with a result,
	// which must count as cancelled and never reach the preview or the label map.
	auto image = wsConcurrencyImage();
	const Eigen::Vector3i size(wsConcurrencySize, wsConcurrencySize, wsConcurrencySize);
	auto labels = makeLabels(size, Eigen::Vector3d::Ones(), wsConcurrencySeeds);
	WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
	Testing::ThreadGate firstPass, secondPass;
	std::atomic<int> passes{0};
	tool.setPassEndHook([&] { (passes++ == 0 ? firstPass : secondPass).pass(); });
	Waiter waiter(tool);
	tool.startComputation();
	firstPass.waitArrived();
	auto& l = static_cast<TypedImage<unsigned char>&>(*labels->mem());
	l.at(20, 30, 20) = 3;
	labels->get()->setDirtyMem();
	tool.startComputation();
	firstPass.open();
	EXPECT_EQ(waiter.wait(1), WatershedTool::Canceled);
	// While the new pass is held, there is nothing to apply: the painted seed stays.
	secondPass.waitArrived();
	EXPECT_EQ(tool.resultImage(), nullptr);
	EXPECT_FALSE(tool.applyResult());
	EXPECT_EQ(l.at(20, 30, 20), 3);
	secondPass.open();
	ASSERT_EQ(waiter.wait(2), WatershedTool::ResultReady);
	const std::vector<int> expected = wsConcurrencyReference(*image, *labels);
	ASSERT_TRUE(tool.applyResult());
	EXPECT_EQ(wsConcurrencyValues(*labels->mem()), expected);
	EXPECT_EQ(l.at(20, 30, 20), 3);
}

TEST(WatershedToolConcurrency, TheImageMayChangeWhileTheWorkerFloods)
{
	auto image = wsConcurrencyImage();
	const auto original = image->clone();
	const Eigen::Vector3i size(wsConcurrencySize, wsConcurrencySize, wsConcurrencySize);
	auto labels = makeLabels(size, Eigen::Vector3d::Ones(), wsConcurrencySeeds);
	WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
	Waiter waiter(tool);
	tool.startComputation();
	// The flood works on the image as it was at the start.
	auto& pixels = static_cast<TypedImage<float>&>(*image->mem());
	std::fill(pixels.pointer(), pixels.pointer() + pixels.elementCount(), 7.0f);
	ASSERT_EQ(waiter.wait(1), WatershedTool::ResultReady);
	EXPECT_EQ(wsConcurrencyValues(*tool.resultImage()->mem()), wsConcurrencyReference(*original, *labels));
}

TEST(WatershedToolConcurrency, DestroyingTheToolWhileItFloodsNeitherHangsNorLeaks)
{
	auto image = wsConcurrencyImage();
	const Eigen::Vector3i size(wsConcurrencySize, wsConcurrencySize, wsConcurrencySize);
	auto labels = makeLabels(size, Eigen::Vector3d::Ones(), wsConcurrencySeeds);
	const std::vector<int> seeds = wsConcurrencyValues(*labels->mem());
	for (int round = 0; round < 4; ++round)
	{
		WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
		tool.startComputation();
		if (round % 2)
			tool.startComputation();
	}
	// Nothing was written into the label map.
	EXPECT_EQ(wsConcurrencyValues(*labels->mem()), seeds);
}
