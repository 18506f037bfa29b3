// Watershed tool on the headless context: seeds painted with the brush through mouse input in a
// real slice view flood like the watershed algorithm, the preview shows the flooded labels, and
// applyResult writes them around locks, masks and the crop region; the seed checks, smoothing
// sizes and preview colours against hand-computed values.
#include "PaintTestSupport.h"
#include "WatershedTestImages.h"
#include "WatershedToolWaiter.h"

#include "interactive/Brush.h"
#include "interactive/LabelPainter.h"
#include "interactive/WatershedOverlay.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "interactive/WatershedTool.h"
#include "sdk/core/Log.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/View.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/DisplayOptions3d.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "tests/support/QtTestApplication.h"

#include <QCoreApplication>

#include <functional>
#include <span>
#include <utility>

using namespace Quorvane;
using Quorvane::Seg::WatershedTool;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;
using WatershedToolTest::Waiter;

namespace
{
	using WatershedToolGpuConcurrency = Testing::PaintTest;
	constexpr int wsToolSize = 24;

	/// Two bright balls (radius 5) on a dark background, with a faint ramp so that ties are rare.
	float wsToolBalls(int x, int y, int z)
	{
		const auto inBall = [&](int cx) { return (x - cx) * (x - cx) + (y - 12) * (y - 12) + (z - 12) * (z - 12) <= 25; };
		return (inBall(6) || inBall(17) ? 200.0f : 20.0f) + float(x + y) * 0.1f;
	}

	/// What the watershed algorithm makes of `labels` over `image`, with background seeds cleared.
	// Square single-slice frames of the given widths: the image a ramp along x, the label map what
	// `label(width, x, y)` gives.
	std::pair<std::unique_ptr<SharedImageSet>, std::unique_ptr<SharedImageSet>> wsToolRampFrames(
		const std::vector<int>& widths, const std::function<std::uint8_t(int, int, int)>& label)
	{
		auto image = std::make_unique<SharedImageSet>();
		auto labels = std::make_unique<SharedImageSet>();
		for (const int w : widths)
		{
			image->add(makeSet<float>({w, w, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return float(x); }, Data::NONE)
						   ->getShared(0));
			labels->add(makeLabels({w, w, 1}, Eigen::Vector3d::Ones(), [&](int x, int y, int) { return label(w, x, y); })
							->getShared(0));
		}
		labels->setModality(Data::LABEL);
		return {std::move(image), std::move(labels)};
	}

	std::vector<int> wsToolReference(const SharedImageSet& image, const SharedImageSet& labels)
	{
		auto imageCopy = image.clone();
		auto labelCopy = labels.clone();
		WatershedSegmentationAlgorithm algorithm(*imageCopy, *labelCopy);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		std::vector<int> out;
		for (unsigned char v : std::span(labelsOf(*labelCopy).pointer(), labelsOf(*labelCopy).elementCount()))
			out.push_back(v == WatershedTool::BackgroundSeed ? 0 : v);
		return out;
	}

	std::vector<int> wsToolValues(const MemImage& image)
	{
		const auto& typed = static_cast<const TypedImage<unsigned char>&>(image);
		return std::vector<int>(typed.pointer(), typed.pointer() + typed.elementCount());
	}

	struct WsToolScene
	{
		WsToolScene()
			: display(0, 1, 0, 4 * wsToolSize)
			, image(makeSet<float>({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolBalls, Data::NONE))
			, labels(makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones()))
		{
			TestSupport::qtApplication();
			display.setVisibleData(DataList{image.get()});
			display.update();
			painter.setCurrent(image.get(), labels.get());
			painter.setRadiusPixels(1.5f);
		}
		GUI::View& view() { return *display.viewSlice(0); }
		Eigen::Vector2d at(const Eigen::Vector3d& pixel)
		{
			return view().view()->state().project(image->get()->pixelToWorld(pixel)).head<2>();
		}
		/// A short left-button stroke of the brush with `label` around `pixel` in the view's plane.
		void stroke(Seg::Brush& brush, int label, Eigen::Vector3d pixel)
		{
			pixel.z() = plane();
			brush.setLabel(label);
			view().handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, at(pixel), GUI::LeftButton, GUI::LeftButton));
			view().handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, at(pixel + Eigen::Vector3d(1, 0, 0)),
													GUI::NoButton, GUI::LeftButton));
			view().handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, at(pixel + Eigen::Vector3d(1, 0, 0)),
													GUI::LeftButton, GUI::NoButton));
		}
		double plane()
		{
			return image->get()->worldToPixel(static_cast<GlSliceView*>(view().view())->slice().slice().center()).z();
		}
		QColor colorAt(const QImage& picture, const Eigen::Vector3d& pixel)
		{
			const Eigen::Vector3d w = view().view()->state().project(image->get()->pixelToWorld(pixel), true);
			return picture.pixelColor(int(w.x()), int(w.y()));
		}

		DisplayWidgetMulti display;
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		Seg::LabelPainter painter;
	};

	/// Counts how often the view it is in was drawn.
	class WsToolDrawCounter : public GlObject
	{
	public:
		void draw(const GlView&) override { ++draws; }
		std::string typeName() const override { return "drawCounter"; }
		int draws = 0;
	};

	/// Labels 1 and 2 in the balls' centres, background seeds in one corner, written directly.
	std::uint8_t wsToolSeeds(int x, int y, int z)
	{
		if (z == 12 && y == 12 && (x == 6 || x == 17))
			return x == 6 ? 1 : 2;
		return x < 2 && y < 2 && z < 2 ? WatershedTool::BackgroundSeed : 0;
	}
}

TEST_F(WatershedToolGpuConcurrency, BrushSeedsFloodLikeTheAlgorithmThePreviewShowsThemAndApplyWritesThem)
{
	WsToolScene scene;
	Seg::Brush brush(scene.painter, DisplayWidgetMultiAdapter(&scene.display));
	brush.setLinkViews(false);
	brush.enable();
	scene.stroke(brush, 1, {5, 12, 0});
	scene.stroke(brush, 2, {16, 12, 0});
	scene.stroke(brush, WatershedTool::BackgroundSeed, {11, 2, 0});
	scene.stroke(brush, WatershedTool::BackgroundSeed, {11, 21, 0});
	brush.disable();
	const std::vector<int> seeds = wsToolValues(*scene.labels->mem());
	for (const int label : {1, 2, int(WatershedTool::BackgroundSeed)})
		ASSERT_GT(std::count(seeds.begin(), seeds.end(), label), 5) << label;
	const std::vector<int> expected = wsToolReference(*scene.image, *scene.labels);

	WatershedTool tool(*scene.image, *scene.labels, DisplayWidgetMultiAdapter(&scene.display));
	EXPECT_EQ(tool.overlay().typeName(), "watershedPreviewOverlay");
	Waiter waiter(tool);
	const QImage before = scene.view().view()->renderImage();
	tool.enable();
	EXPECT_TRUE(scene.view().view()->hasObject(&tool.overlay()));
	WsToolDrawCounter counter;
	scene.view().view()->addObject(&counter);
	tool.startComputation();
	ASSERT_EQ(waiter.wait(1), WatershedTool::ResultReady);
	// The finished flood asks the GUI thread for a repaint, which runs from its event loop.
	const int drawsBefore = counter.draws;
	QCoreApplication::processEvents();
	EXPECT_GT(counter.draws, drawsBefore);
	scene.view().view()->removeObject(&counter);
	ASSERT_NE(tool.resultImage(), nullptr);
	EXPECT_EQ(wsToolValues(*tool.resultImage()->mem()), expected);
	// The label map is untouched until the result is applied.
	EXPECT_EQ(wsToolValues(*scene.labels->mem()), seeds);

	// Flooded voxels that are not seeds are coloured; background stays as it was.
	const QImage preview = scene.view().view()->renderImage();
	const double z = scene.plane();
	EXPECT_NE(scene.colorAt(preview, {9, 12, z}), scene.colorAt(before, {9, 12, z}));
	EXPECT_NE(scene.colorAt(preview, {20, 12, z}), scene.colorAt(before, {20, 12, z}));
	EXPECT_EQ(scene.colorAt(preview, {11, 5, z}), scene.colorAt(before, {11, 5, z}));

	ASSERT_TRUE(tool.applyResult());
	EXPECT_EQ(wsToolValues(*scene.labels->mem()), expected);
	EXPECT_EQ(tool.resultImage(), nullptr);
	EXPECT_FALSE(tool.applyResult());
	tool.disable();
	EXPECT_FALSE(scene.view().view()->hasObject(&tool.overlay()));
}

TEST_F(WatershedToolGpuConcurrency, LocksMaskAndCropLimitWhatApplyChanges)
{
	TestSupport::qtApplication();
	auto image = makeSet<float>({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolBalls, Data::NONE);
	// The mask set when the result is applied: the start's, none, or the other half of the frame.
	enum class MaskAtApply
	{
		Same,
		None,
		OtherHalf
	};
	struct Case
	{
		const char* name;
		int locked;
		bool mask;
		bool crop;
		MaskAtApply maskAtApply = MaskAtApply::Same;
	};
	for (const Case c : {Case{"lock 2", 2, false, false}, Case{"mask", -1, true, false}, Case{"crop", -1, false, true},
						 Case{"mask at the start, none at apply", -1, true, false, MaskAtApply::None},
						 Case{"mask at the start, the other half at apply", -1, true, false, MaskAtApply::OtherHalf}})
	{
		SCOPED_TRACE(c.name);
		// Label 4 covers the left half of the ball of label 2, so that flooding could take it.
		auto labels = makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), [](int x, int y, int z) {
			const std::uint8_t seed = wsToolSeeds(x, y, z);
			return seed ? seed : std::uint8_t(x >= 20 && y > 20 ? 4 : 0);
		});
		const std::vector<int> before = wsToolValues(*labels->mem());
		auto maskImage = makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(),
									[](int x, int, int) { return std::uint8_t(x < 12 ? 1 : 0); });
		auto mask = ExplicitMask::convert(labelsOf(*maskImage));
		auto otherMaskImage = makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(),
										 [](int x, int, int) { return std::uint8_t(x < 12 ? 0 : 1); });
		auto otherMask = ExplicitMask::convert(labelsOf(*otherMaskImage));
		WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
		Waiter waiter(tool);
		if (c.locked >= 0)
			tool.setLocking(std::uint8_t(c.locked), true);
		if (c.mask)
			tool.setMask(mask.get());
		// The crop holds the seeds of both balls and the background seeds, not label 4.
		const Eigen::Vector3i cropOffset(0, 0, 0), cropSize(19, 19, 19);
		if (c.crop)
			tool.setCropRegion(cropSize, cropOffset);
		tool.startComputation();
		ASSERT_EQ(waiter.wait(1), WatershedTool::ResultReady);
		const std::vector<int> result = wsToolValues(*tool.resultImage()->mem());
		if (c.maskAtApply != MaskAtApply::Same)
			tool.setMask(c.maskAtApply == MaskAtApply::OtherHalf ? otherMask.get() : nullptr);
		ASSERT_TRUE(tool.applyResult());
		const std::vector<int> after = wsToolValues(*labels->mem());
		const auto& l = labelsOf(*labels);
		for (int z = 0; z < wsToolSize; ++z)
			for (int y = 0; y < wsToolSize; ++y)
				for (int x = 0; x < wsToolSize; ++x)
				{
					const size_t i = l.index(x, y, z);
					const bool outsideCrop = c.crop && (x >= 19 || y >= 19 || z >= 19);
					// The flood had no seeds outside the start's mask; none is written outside
					// the mask set now.
					const bool kept = (c.locked >= 0 && before[i] == c.locked) || (c.mask && x >= 12) || outsideCrop ||
									  (c.maskAtApply == MaskAtApply::OtherHalf && x < 12);
					ASSERT_EQ(after[i], kept ? before[i] : result[i]) << x << ", " << y << ", " << z;
				}
		// Every case floods ball 1 from its seed, where it writes there.
		if (c.maskAtApply != MaskAtApply::OtherHalf)
		{
			EXPECT_EQ(l.at(8, 12, 12), 1);
		}
		if (c.locked == 2)
		{
			// Label 2 takes no part: its ball goes to a neighbouring label.
			EXPECT_NE(result[l.index(17, 12, 12)], 2);
			EXPECT_EQ(after[l.index(17, 12, 12)], 2);
		}
		if (c.crop)
		{
			EXPECT_EQ(l.at(22, 22, 22), 4);
		}
	}
}

TEST_F(WatershedToolGpuConcurrency, AResultForAnotherFrameIsNotApplied)
{
	TestSupport::qtApplication();
	auto image = makeSet<float>({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolBalls, Data::NONE);
	image->add(makeSet<float>({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolBalls, Data::NONE)->getShared(0));
	auto labels = makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolSeeds);
	labels->add(makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones())->getShared(0));
	WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
	Waiter waiter(tool);
	tool.startComputation();
	ASSERT_EQ(waiter.wait(1), WatershedTool::ResultReady);
	image->selection().setFocus(1);
	labels->selection().setFocus(1);
	Log::Capture capture(Log::Error);
	EXPECT_FALSE(tool.applyResult());
	EXPECT_TRUE(capture.contains("computed for another label frame"));
	EXPECT_EQ(wsToolValues(*labels->mem(1)), std::vector<int>(wsToolSize * wsToolSize * wsToolSize, 0));
	EXPECT_EQ(wsToolValues(*labels->mem(0)), wsToolValues(*makeLabels({wsToolSize, wsToolSize, wsToolSize},
																	   Eigen::Vector3d::Ones(), wsToolSeeds)->mem()));
}

// The host puts another frame of the same size in the place of the flooded one between the start
// and the apply: one off the image's grid (another spacing, another pixel type) keeps every value
// the host gave it; one on the grid takes the result where its voxels are those of the start.
TEST_F(WatershedToolGpuConcurrency, AFrameTheHostReplacedAfterTheStartTakesTheResultOnlyOnTheImagesGrid)
{
	TestSupport::qtApplication();
	struct Row
	{
		const char* name;
		double spacing;
		bool sixteenBits;
		bool applied;
	};
	const Row rows[] = {
		{"another spacing", 2.0, false, false},
		{"16-bit labels", 1.0, true, false},
		{"the same grid", 1.0, false, true},
	};
	const std::vector<int> seeds =
		wsToolValues(*makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolSeeds)->mem());
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		auto image = makeSet<float>({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolBalls, Data::NONE);
		auto labels = makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolSeeds);
		WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
		Waiter waiter(tool);
		tool.startComputation();
		ASSERT_EQ(waiter.wait(1), WatershedTool::ResultReady);
		// The host's frame holds the seeds the flood started from.
		const SharedImage& old = *labels->get(0);
		ImageDescriptor d(row.sixteenBits ? PixelType::UShort : PixelType::UByte, old.descriptor().dimensions());
		d.setSpacing(row.spacing * old.descriptor().spacing, old.descriptor().isMetric);
		std::unique_ptr<MemImage> values = row.sixteenBits ? std::unique_ptr<MemImage>(TypedImage<std::uint16_t>::zeros(d))
														   : std::unique_ptr<MemImage>(TypedImage<std::uint8_t>::zeros(d));
		for (size_t i = 0; i < seeds.size(); ++i)
			values->setValueAt(i, seeds[i]);
		auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(values)));
		frame->setMatrix(old.matrix());
		ASSERT_TRUE(labels->replace(0, frame));
		Log::Capture capture(Log::Error);
		EXPECT_EQ(tool.applyResult(), row.applied);
		const MemImage& now = *labels->mem(0);
		std::vector<int> after(now.elementCount());
		for (size_t i = 0; i < after.size(); ++i)
			after[i] = int(now.valueAt(i));
		if (row.applied)
			EXPECT_NE(after, seeds) << "the flood's result is written";
		else
		{
			EXPECT_EQ(after, seeds) << "the host's frame keeps every value";
			EXPECT_FALSE(capture.messages().empty());
		}
	}
}

TEST_F(WatershedToolGpuConcurrency, TheMaskIsCheckedAgainstTheFrameFloodedAndTheFrameApplied)
{
	// Frames 0 and 2 are 8 × 8, frame 1 is 16 × 16. Every frame holds an object seed 1 at (1, 3),
	// a background seed at (w − 2, 3) and label 7 along row 6. The masks admit rows 0 to 4: what
	// they cover is flooded and applied, row 6 keeps its 7.
	TestSupport::qtApplication();
	const std::vector<int> widths{8, 16, 8};
	auto frames = wsToolRampFrames(widths, [](int w, int x, int y) {
		return std::uint8_t(y == 6 ? 7 : y != 3 ? 0 : x == 1 ? 1 : x == w - 2 ? 253 : 0);
	});
	auto& image = frames.first;
	auto& labels = frames.second;
	auto rowsUpTo4 = [](int w) {
		return ExplicitMask::convert(labelsOf(*makeLabels({w, w, 1}, Eigen::Vector3d::Ones(),
														  [](int, int y, int) { return std::uint8_t(y <= 4 ? 1 : 0); })));
	};
	const auto small = rowsUpTo4(8), large = rowsUpTo4(16);
	auto focus = [&](int frame) {
		image->selection().setFocus(frame);
		labels->selection().setFocus(frame);
	};
	struct Case
	{
		const char* name;
		int maskFrame;   // the frame focused when the mask is set
		int floodFrame;  // the frame focused at the start
		int remaskFrame; // when not −1: the large mask set on frame 1 after the flood, then back
		bool flooded, applied;
		const char* error;
	};
	const Case cases[] = {
		{"mask of frame 0 on frame 0", 0, 0, -1, true, true, nullptr},
		{"mask of frame 0 on frame 2, of the same size", 0, 2, -1, true, true, nullptr},
		{"mask of frame 0 on frame 1, larger", 0, 1, -1, false, false,
		 "The watershed mask (8x8x1) does not fit label frame 1 (16x16x1): nothing is flooded"},
		{"mask of frame 1 on frame 1", 1, 1, -1, true, true, nullptr},
		{"mask of frame 1 on frame 0, smaller", 1, 0, -1, false, false,
		 "The watershed mask (16x16x1) does not fit label frame 0 (8x8x1): nothing is flooded"},
		{"flooded with the mask of frame 0, applied with that of frame 1", 0, 0, 1, true, false,
		 "The watershed mask (16x16x1) does not fit label frame 0 (8x8x1): nothing is applied"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		focus(c.floodFrame);
		WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
		Waiter waiter(tool);
		focus(c.maskFrame);
		tool.setMask(c.maskFrame == 1 ? large.get() : small.get());
		ASSERT_TRUE(tool.mask());
		focus(c.floodFrame);
		const std::vector<int> before = wsToolValues(*labels->mem(-1));
		Log::Capture capture(Log::Error);
		tool.startComputation();
		const WatershedTool::StopReason reason = waiter.wait(1);
		EXPECT_EQ(reason, c.flooded ? WatershedTool::ResultReady : WatershedTool::Failed);
		if (c.remaskFrame >= 0)
		{
			focus(c.remaskFrame);
			tool.setMask(large.get());
			ASSERT_TRUE(tool.mask());
			focus(c.floodFrame);
		}
		EXPECT_EQ(tool.applyResult(), c.applied);
		if (c.error)
			EXPECT_TRUE(capture.contains(c.error)) << c.error;
		else
			EXPECT_FALSE(capture.contains("watershed mask"));
		const int w = widths[size_t(c.floodFrame)];
		const auto& after = labelsOf(*labels);
		if (!c.applied)
		{
			EXPECT_EQ(wsToolValues(*labels->mem(-1)), before);
			continue;
		}
		// Object 1 floods the low end of the ramp, the background seed's basin becomes 0.
		EXPECT_EQ(after.at(2, 3, 0), 1);
		EXPECT_EQ(after.at(w - 2, 3, 0), 0);
		for (int x = 0; x < w; ++x)
			EXPECT_EQ(after.at(x, 6, 0), 7) << x;
		// The next case starts from the seeds again.
		auto& written = static_cast<TypedImage<std::uint8_t>&>(*labels->mem(c.floodFrame));
		std::copy(before.begin(), before.end(), written.pointer());
		labels->get(c.floodFrame)->setDirtyMem();
	}
}

TEST_F(WatershedToolGpuConcurrency, TheCropRegionFollowsTheFrameFloodedUnlessSetAndASetOneMustFitIt)
{
	// Frames 0, 1 and 2 are 8 × 8, 16 × 16 and 6 × 6 ramps. Every row holds an object seed 1 in
	// column 1 and a background seed in column w − 2: inside the flooded block's faces each row
	// floods to 1 at column 2 and to 0 at column w − 2.
	TestSupport::qtApplication();
	const std::vector<int> widths{8, 16, 6};
	auto frames = wsToolRampFrames(widths, [](int w, int x, int) {
		return std::uint8_t(x == 1 ? 1 : x == w - 2 ? 253 : 0);
	});
	auto& image = frames.first;
	auto& labels = frames.second;
	auto focus = [&](int frame) {
		image->selection().setFocus(frame);
		labels->selection().setFocus(frame);
	};
	struct Case
	{
		const char* name;
		int madeFrame;  // the frame focused when the tool is made (and the region set)
		int floodFrame; // the frame focused at the start
		bool setRegion;
		Eigen::Vector3i size, offset;
		int rows;          // rows 0 to rows − 1 are flooded; the others keep their seeds
		const char* error; // when set: the start is refused with this error
	};
	const Eigen::Vector3i none = Eigen::Vector3i::Zero();
	const Case cases[] = {
		{"default region on the frame the tool was made on", 0, 0, false, none, none, 8, nullptr},
		{"default region, tool made on frame 0, flooding the larger frame 1", 0, 1, false, none, none, 16, nullptr},
		{"default region, tool made on frame 0, flooding the smaller frame 2", 0, 2, false, none, none, 6, nullptr},
		{"set region 16x8 at the origin, flooding frame 1, which it fits", 0, 1, true, {16, 8, 1}, none, 8, nullptr},
		{"set region 16x8 at the origin, flooding frame 0, which it overhangs", 1, 0, true, {16, 8, 1}, none, 0,
		 "The watershed crop region (16x8x1 at 0,0,0) does not fit image frame 0 (8x8x1): nothing is flooded"},
		{"set region 6x6 at (4, 0), flooding frame 0, which it overhangs", 0, 0, true, {6, 6, 1}, {4, 0, 0}, 0,
		 "The watershed crop region (6x6x1 at 4,0,0) does not fit image frame 0 (8x8x1): nothing is flooded"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		focus(c.madeFrame);
		WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
		Waiter waiter(tool);
		if (c.setRegion)
			tool.setCropRegion(c.size, c.offset);
		focus(c.floodFrame);
		const std::vector<int> before = wsToolValues(*labels->mem(-1));
		Log::Capture capture(Log::Error);
		tool.startComputation();
		const WatershedTool::StopReason reason = waiter.wait(1);
		if (c.error)
		{
			EXPECT_EQ(reason, WatershedTool::Failed);
			EXPECT_TRUE(capture.contains(c.error)) << c.error;
			EXPECT_FALSE(tool.applyResult());
			EXPECT_EQ(wsToolValues(*labels->mem(-1)), before);
			continue;
		}
		EXPECT_EQ(reason, WatershedTool::ResultReady);
		EXPECT_FALSE(capture.contains("watershed crop region"));
		const bool applied = tool.applyResult();
		EXPECT_TRUE(applied);
		if (!applied)
			continue;
		const int w = widths[size_t(c.floodFrame)];
		const auto& after = labelsOf(*labels);
		for (int y = 0; y < w; ++y)
		{
			if (y >= c.rows)
			{
				for (int x = 0; x < w; ++x)
					EXPECT_EQ(after.at(x, y, 0), before[size_t(y * w + x)]) << x << ", " << y;
			}
			else if (y > 0 && y < c.rows - 1)
			{
				EXPECT_EQ(after.at(2, y, 0), 1) << y;
				EXPECT_EQ(after.at(w - 2, y, 0), 0) << y;
			}
		}
		// The next case starts from the seeds again.
		auto& written = static_cast<TypedImage<std::uint8_t>&>(*labels->mem(c.floodFrame));
		std::copy(before.begin(), before.end(), written.pointer());
		labels->get(c.floodFrame)->setDirtyMem();
	}
}

TEST_F(WatershedToolGpuConcurrency, MissingSeedsAreReported)
{
	TestSupport::qtApplication();
	auto image = makeSet<float>({8, 8, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return float(x); }, Data::NONE);
	struct Case
	{
		const char* name;
		std::function<std::uint8_t(int, int, int)> seeds;
		int lockedLabel;
		WatershedTool::StopReason want;
	};
	// The flooding keeps the image border as a barrier: seeds lie inside it.
	const auto both = [](int x, int, int) { return std::uint8_t(x == 1 ? 1 : x == 6 ? 253 : 0); };
	const std::vector<Case> cases{
		{"labels only", [](int x, int, int) { return std::uint8_t(x == 1 ? 1 : x == 6 ? 2 : 0); }, -1, WatershedTool::NoBackgroundSeeds},
		{"background only", [](int x, int, int) { return std::uint8_t(x == 6 ? 253 : 0); }, -1, WatershedTool::NoObjectSeeds},
		{"empty", [](int, int, int) { return std::uint8_t(0); }, -1, WatershedTool::NoObjectSeeds},
		{"locking 0 locks the background seeds", both, 0, WatershedTool::NoBackgroundSeeds},
		{"locking the only object label", both, 1, WatershedTool::NoObjectSeeds},
		{"both", both, -1, WatershedTool::ResultReady},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto labels = makeLabels({8, 8, 1}, Eigen::Vector3d::Ones(), c.seeds);
		WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
		Waiter waiter(tool);
		if (c.lockedLabel >= 0)
			tool.setLocking(std::uint8_t(c.lockedLabel), true);
		tool.startComputation();
		EXPECT_EQ(waiter.wait(1), c.want);
		EXPECT_EQ(tool.resultImage() != nullptr, c.want == WatershedTool::ResultReady);
		if (c.want == WatershedTool::ResultReady)
		{
			// A result never holds background seeds: what they flood becomes 0.
			const std::vector<int> result = wsToolValues(*tool.resultImage()->mem());
			EXPECT_EQ(std::count(result.begin(), result.end(), 253), 0);
			EXPECT_EQ(result[3 * 8 + 1], 1);
			EXPECT_EQ(result[3 * 8 + 6], 0);
		}
	}
}

TEST(WatershedToolRulesConcurrency, SeedChecksSmoothingSizesAndPreviewColours)
{
	using WatershedTest::image;
	EXPECT_EQ(WatershedTool::checkSeeds(*image(3, 1, 1, {253, 0, 4})), 0);
	EXPECT_EQ(WatershedTool::checkSeeds(*image(3, 1, 1, {253, 253, 0})), 1);
	EXPECT_EQ(WatershedTool::checkSeeds(*image(3, 1, 1, {0, 7, 252})), 2);
	EXPECT_EQ(WatershedTool::checkSeeds(*image(3, 1, 1, {0, 0, 0})), 3);
	for (const auto& [extent, size] : std::vector<std::pair<double, int>>{{0.4, 3}, {1.0, 3}, {4.0, 5}, {5.0, 5}, {6.0, 7}, {6.9, 7}})
		EXPECT_EQ(WatershedTool::smoothingKernelSize(extent), size) << extent;

	TestSupport::qtApplication();
	auto imageSet = makeSet<float>({4, 4, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 0.0f; }, Data::NONE);
	auto labels = makeLabels({4, 4, 1}, Eigen::Vector3d::Ones());
	auto& config = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labels);
	config.setLabelColor(1, Eigen::Vector4d(1.0, 0.0, 0.0, 1.0));
	config.setLabelColor(2, Eigen::Vector4d(1.0, 1.0, 1.0, 0.5));
	WatershedTool tool(*imageSet, *labels, DisplayWidgetMultiAdapter());
	const auto preview = [&](int label) {
		return LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(tool.previewSet()).labelConfig(label)->color;
	};
	// Pure red (lightness 0.5) lifted by 0.3 to lightness 0.8: (1, 0.6, 0.6); white stays white.
	EXPECT_TRUE(preview(1).isApprox(Eigen::Vector4d(1.0, 0.6, 0.6, 1.0), 1e-6)) << preview(1).transpose();
	EXPECT_TRUE(preview(2).isApprox(Eigen::Vector4d(1.0, 1.0, 1.0, 0.5), 1e-9)) << preview(2).transpose();
	// A change of the label colours and of the shift recomputes them: red shifted by 0 stays red.
	tool.setPreviewLightnessShift(0.0f);
	EXPECT_TRUE(preview(1).isApprox(Eigen::Vector4d(1.0, 0.0, 0.0, 1.0), 1e-9)) << preview(1).transpose();
	config.setLabelColor(1, Eigen::Vector4d(0.0, 0.0, 0.5, 1.0));
	EXPECT_TRUE(preview(1).isApprox(Eigen::Vector4d(0.0, 0.0, 0.5, 1.0), 1e-9)) << preview(1).transpose();
}

TEST_F(WatershedToolGpuConcurrency, TheSourceIsQuantisedAgainOnlyAfterAChangeOfItsSettings)
{
	TestSupport::qtApplication();
	// Three flat regions: left (label 1), right (label 2) split at column `edge`, bottom (background).
	const auto regions = [](int edge) {
		// Values inside [0, 1], so that the regions stay apart also with window 1 and level 0.5.
		return [edge](int x, int y, int) { return y >= 5 ? 1.0f : x < edge ? 0.0f : 0.6f; };
	};
	const auto seeds = [](int x, int y, int) {
		return std::uint8_t(y == 2 && x == 2 ? 1 : y == 2 && x == 13 ? 2 : y == 7 && x == 8 ? 253 : 0);
	};
	struct Case
	{
		const char* name;
		std::function<void(WatershedTool&, SharedImageSet&)> change;
		bool quantisedAgain;
		bool useWindowLevel = true;
	};
	const auto window = [](SharedImageSet& image) -> DisplayOptions2d& {
		return LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(image);
	};
	const std::vector<Case> cases{
		{"nothing", [](WatershedTool&, SharedImageSet&) {}, false},
		{"smoothing", [](WatershedTool& tool, SharedImageSet&) { tool.setInputSmoothing(1); }, true},
		{"crop", [](WatershedTool& tool, SharedImageSet&) { tool.setCropRegion({15, 10, 1}, {0, 0, 0}); }, true},
		{"window/level use", [](WatershedTool& tool, SharedImageSet&) { tool.setUseWindowLevel(false); }, true},
		{"window and level", [&](WatershedTool&, SharedImageSet& image) { window(image).setWindowLevel(1.1, 0.5); }, true},
		{"window and level while unused", [&](WatershedTool&, SharedImageSet& image) { window(image).setWindowLevel(1.1, 0.5); },
		 false, false},
		{"frame selection", [](WatershedTool&, SharedImageSet& image) {
			 image.selection().setFocus(1);
			 image.selection().setFocus(0);
		 }, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto image = makeSet<float>({16, 10, 1}, Eigen::Vector3d::Ones(), regions(5), Data::NONE);
		image->add(makeSet<float>({16, 10, 1}, Eigen::Vector3d::Ones(), regions(5), Data::NONE)->getShared(0));
		auto labels = makeLabels({16, 10, 1}, Eigen::Vector3d::Ones(), seeds);
		WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
		tool.setUseWindowLevel(c.useWindowLevel);
		Waiter waiter(tool);
		tool.startComputation();
		ASSERT_EQ(waiter.wait(1), WatershedTool::ResultReady);
		ASSERT_NE(tool.resultImage(), nullptr);
		EXPECT_EQ(labelsOf(tool.previewSet()).at(7, 2), 2);
		// The image changes without telling anyone: the split moves to column 10.
		auto& pixels = static_cast<TypedImage<float>&>(*image->mem(0));
		for (int y = 0; y < 10; ++y)
			for (int x = 0; x < 16; ++x)
				pixels.at(x, y) = regions(10)(x, y, 0);
		c.change(tool, *image);
		tool.startComputation();
		ASSERT_EQ(waiter.wait(2), WatershedTool::ResultReady);
		const auto result = tool.resultImage();
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(static_cast<const TypedImage<unsigned char>&>(*result->mem()).at(7, 2), c.quantisedAgain ? 1 : 2);
	}
}

TEST_F(WatershedToolGpuConcurrency, BackgroundSeedsFromAMaskAndTheirRemoval)
{
	TestSupport::qtApplication();
	auto image = makeSet<float>({8, 6, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return float(x); }, Data::NONE);
	auto labels = makeLabels({8, 6, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return std::uint8_t(x == 1 ? 3 : 0); });
	WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter());
	// A map of another size is refused with an error and changes nothing.
	auto wrong = makeLabels({8, 5, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return std::uint8_t(1); });
	{
		Log::Capture capture(Log::Error);
		EXPECT_FALSE(tool.setBackgroundSeeds(*wrong, nullptr));
		EXPECT_TRUE(capture.contains("Cannot set background seeds from incompatible label map"));
	}
	EXPECT_FALSE(tool.removeSeedsFromLabelMap(0));
	auto background = makeLabels({8, 6, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return std::uint8_t(x >= 6 ? 9 : 0); });
	ASSERT_TRUE(tool.setBackgroundSeeds(*background, nullptr));
	for (int y = 0; y < 6; ++y)
		for (int x = 0; x < 8; ++x)
			ASSERT_EQ(labelsOf(*labels).at(x, y), x >= 6 ? 253 : x == 1 ? 3 : 0) << x << ", " << y;
	EXPECT_TRUE(tool.removeSeedsFromLabelMap(0));
	EXPECT_FALSE(tool.removeSeedsFromLabelMap(0));
	for (int x = 0; x < 8; ++x)
		EXPECT_EQ(labelsOf(*labels).at(x, 3), x == 1 ? 3 : 0);
}

TEST_F(WatershedToolGpuConcurrency, TheThreeDimensionalPreviewJoinsAndLeavesThe3DViews)
{
	DisplayWidgetMulti display(0, 1, 1, 32);
	TestSupport::qtApplication();
	auto image = makeSet<float>({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolBalls, Data::NONE);
	auto labels = makeLabels({wsToolSize, wsToolSize, wsToolSize}, Eigen::Vector3d::Ones(), wsToolSeeds);
	display.setVisibleData(DataList{image.get()});
	WatershedTool tool(*image, *labels, DisplayWidgetMultiAdapter(&display));
	Waiter waiter(tool);
	GUI::View& view3d = *display.view3D(0);
	const auto shown = [&] { return view3d.visibleData().index(&tool.previewSet()) >= 0; };
	tool.setShow3DPreview(true);
	tool.enable();
	EXPECT_FALSE(shown());
	tool.startComputation();
	ASSERT_EQ(waiter.wait(1), WatershedTool::ResultReady);
	ASSERT_NE(tool.resultImage(), nullptr);
	EXPECT_TRUE(shown());
	EXPECT_EQ(tool.previewSet().modality(), Data::LABEL);
	tool.setPreviewOpacity(0.25f);
	EXPECT_DOUBLE_EQ(tool.previewSet().components().get<DisplayOptions3d>()->alpha(), 0.25);
	tool.setShow3DPreview(false);
	EXPECT_FALSE(shown());
	tool.setShow3DPreview(true);
	EXPECT_TRUE(shown());
	tool.disable();
	EXPECT_FALSE(shown());
	tool.enable();
	EXPECT_TRUE(shown());
	tool.discardResult();
	EXPECT_FALSE(shown());
	EXPECT_EQ(tool.previewSet().size(), 0);
}
