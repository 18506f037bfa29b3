// Threshold tool: apply writes the active label exactly where the image lies in the range (CPU
// reference), on the frame asked for only, around locked labels; the preview colours the same
// pixels in a slice view.
#include "PaintTestSupport.h"

#include "interactive/ThresholdOverlay.h"
#include "interactive/ThresholdTool.h"
#include "sdk/core/Log.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/LabelDataComponent.h"

#include <limits>

using namespace Quorvane;
using Quorvane::Seg::ThresholdTool;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;

namespace
{
	using ThresholdToolGpu = Testing::PaintTest;

	constexpr int thresholdW = 24, thresholdH = 20;

	/// Stored values 0 … 239 in a rampValue along x and y.
	std::uint16_t rampValue(int x, int y, int z)
	{
		return std::uint16_t(x * 10 + y + z * 3);
	}

	/// Label 3 in the top rows, 0 elsewhere.
	std::uint8_t topRowsLabel(int, int y, int)
	{
		return y < 4 ? 3 : 0;
	}

	std::unique_ptr<SharedImageSet> threeFrameSet(bool labels)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (int i = 0; i < 3; ++i)
		{
			auto one = labels ? makeLabels({thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), topRowsLabel)
							  : makeSet<std::uint16_t>({thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), rampValue, Data::NONE);
			set->add(one->getShared(0));
		}
		set->setModality(labels ? Data::LABEL : Data::NONE);
		return set;
	}

	int expectedLabel(double value, double low, double high, int current, int label, int locked)
	{
		return value >= low && value <= high && current != locked ? label : current;
	}

	/// Pixels of a square frame where the tool's apply or its preview (the label colour's red
	/// over black) disagrees with `inRange`, and how many pixels lie in the range.
	struct RangeMisses
	{
		int apply = 0, preview = 0, inside = 0;
	};

	RangeMisses thresholdMisses(DisplayWidgetMulti& display, SharedImageSet& image, bool original, double low,
								double high, int side, const std::function<bool(int, int)>& inRange)
	{
		auto labels = makeLabels({side, side, 1}, Eigen::Vector3d::Ones());
		display.setVisibleData(DataList{&image});
		ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
		tool.setTargetLabelMap(&image, labels.get());
		if (original)
			tool.setRangeOriginal(low, high);
		else
			tool.setRangeStorage(low, high);
		tool.enable();
		const QImage picture = display.view2D(0)->view()->renderImage();
		tool.disable();
		tool.apply(0);
		const auto& applied = labelsOf(*labels);
		RangeMisses misses;
		for (int y = 0; y < side; ++y)
			for (int x = 0; x < side; ++x)
			{
				misses.inside += inRange(x, y);
				misses.apply += applied.at(x, y) != (inRange(x, y) ? 1 : 0);
				misses.preview += std::abs(picture.pixelColor(x, y).red() - (inRange(x, y) ? 178 : 0)) > 1;
			}
		display.setVisibleData(DataList{});
		return misses;
	}
}

TEST_F(ThresholdToolGpu, ApplyLabelsTheRangeOfTheGivenFrameOnlyAndKeepsLockedLabels)
{
	auto image = threeFrameSet(false);
	auto labels = threeFrameSet(true);
	ThresholdTool tool{DisplayWidgetMultiAdapter()};
	EXPECT_EQ(tool.activeLabel(), 1);
	EXPECT_TRUE(tool.isRangeOriginal());
	EXPECT_EQ(tool.overlay(), nullptr);
	tool.setTargetLabelMap(image.get(), labels.get());
	// An empty range does nothing.
	tool.apply(2);
	EXPECT_EQ(labelsOf(*labels, 2).at(5, 10), 0);

	tool.setActiveLabel(6);
	tool.setPreserveLabel(3, true);
	tool.setRangeStorage(50.0, 120.0);
	tool.apply(2);
	for (int f = 0; f < 3; ++f)
		for (int y = 0; y < thresholdH; ++y)
			for (int x = 0; x < thresholdW; ++x)
			{
				const int want = f == 2 ? expectedLabel(rampValue(x, y, 0), 50.0, 120.0, topRowsLabel(x, y, 0), 6, 3)
										: topRowsLabel(x, y, 0);
				ASSERT_EQ(labelsOf(*labels, f).at(x, y), want) << f << ": " << x << ", " << y;
			}

	// Frame indices outside the sets are refused and change nothing.
	for (const int frame : {3, -2, 17})
	{
		Log::Capture capture(Log::Error);
		tool.setRangeStorage(0.0, 1000.0);
		tool.apply(frame);
		EXPECT_TRUE(capture.contains("Cannot apply the threshold to frame " + std::to_string(frame)));
	}
	EXPECT_EQ(labelsOf(*labels, 0).at(5, 10), 0);
	EXPECT_EQ(labelsOf(*labels, 1).at(5, 10), 0);
	// −1 is the focused frame.
	image->selection().setFocus(1);
	tool.apply(-1);
	EXPECT_EQ(labelsOf(*labels, 0).at(5, 10), 0);
	EXPECT_EQ(labelsOf(*labels, 1).at(5, 10), 6);
}

TEST_F(ThresholdToolGpu, OriginalUnitsAreConvertedThroughShiftAndScale)
{
	auto image = makeSet<std::uint16_t>({thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), rampValue, Data::NONE);
	// True value r is stored as (r + 1000) × 2.
	image->mem()->setShift(1000.0);
	image->mem()->setScale(2.0);
	image->get()->setDirtyMem();
	for (const bool original : {true, false})
	{
		SCOPED_TRACE(original);
		auto labels = makeLabels({thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones());
		ThresholdTool tool{DisplayWidgetMultiAdapter()};
		tool.setTargetLabelMap(image.get(), labels.get());
		// True values −975 … −960 are stored as 50 … 80.
		if (original)
			tool.setRangeOriginal(-975.0, -960.0);
		else
			tool.setRangeStorage(-975.0, -960.0);
		tool.apply(0);
		for (int y = 0; y < thresholdH; ++y)
			for (int x = 0; x < thresholdW; ++x)
			{
				const double stored = rampValue(x, y, 0);
				const int want = original && stored >= 50.0 && stored <= 80.0 ? 1 : 0;
				ASSERT_EQ(labelsOf(*labels).at(x, y), want) << x << ", " << y;
			}
	}
}

TEST_F(ThresholdToolGpu, AMaskLimitsTheApply)
{
	auto image = makeSet<std::uint16_t>({thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), rampValue, Data::NONE);
	auto labels = makeLabels({thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones());
	auto maskImage = makeLabels({thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return x < 12 ? 1 : 0; });
	auto mask = ExplicitMask::convert(*maskImage->get()->gl());
	ASSERT_TRUE(mask);
	ThresholdTool tool{DisplayWidgetMultiAdapter()};
	tool.setTargetLabelMap(image.get(), labels.get());
	tool.setMask(mask.get());
	tool.setRangeStorage(0.0, 1000.0);
	tool.apply(0);
	for (int y = 0; y < thresholdH; ++y)
		for (int x = 0; x < thresholdW; ++x)
			ASSERT_EQ(labelsOf(*labels).at(x, y), x < 12 ? 1 : 0) << x << ", " << y;
}

TEST_F(ThresholdToolGpu, PreviewColoursThePixelsInRangeInTheLabelColour)
{
	DisplayWidgetMulti display(1, 0, 0, thresholdW);
	auto image = makeSet<std::uint16_t>({thresholdW, thresholdW, 1}, Eigen::Vector3d::Ones(), rampValue, Data::NONE);
	LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(1.0, 1e6);
	auto labels = makeLabels({thresholdW, thresholdW, 1}, Eigen::Vector3d::Ones(), topRowsLabel);
	display.setVisibleData(DataList{image.get()});
	GlView& view = *display.view2D(0)->view();
	ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
	ASSERT_NE(tool.overlay(), nullptr);
	EXPECT_EQ(tool.overlay()->typeName(), "thresholdingColorOverlay");
	tool.setTargetLabelMap(image.get(), labels.get());
	tool.setRangeStorage(50.0, 120.0);
	tool.setPreserveLabel(3, true);
	tool.enable();
	EXPECT_TRUE(view.hasObject(tool.overlay()));
	// Without a label configuration the preview is red at 70 %, over a black image.
	QImage picture = view.renderImage();
	for (int y = 0; y < thresholdW; ++y)
		for (int x = 0; x < thresholdW; ++x)
		{
			const int want = expectedLabel(rampValue(x, y, 0), 50.0, 120.0, topRowsLabel(x, y, 0), 1, 3) == 1 ? 178 : 0;
			ASSERT_NEAR(picture.pixelColor(x, y).red(), want, 1) << x << ", " << y;
			ASSERT_EQ(picture.pixelColor(x, y).green(), 0);
		}
	// The label's configured colour.
	LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labels).setLabelColor(
		1, Eigen::Vector4d(0.0, 1.0, 0.0, 1.0));
	picture = view.renderImage();
	EXPECT_NEAR(picture.pixelColor(6, 10).green(), 178, 1);
	tool.disable();
	EXPECT_FALSE(view.hasObject(tool.overlay()));
	picture = view.renderImage();
	EXPECT_EQ(picture.pixelColor(6, 10).green(), 0);
	// Exactly one of the two sets is refused; the target stays.
	Log::Capture capture(Log::Error);
	tool.setTargetLabelMap(image.get(), nullptr);
	EXPECT_TRUE(capture.contains("Both or none of 'image' and 'labelMap' must be set"));
	EXPECT_EQ(tool.labelMap(), labels.get());
}

// 32-bit integer images are integer textures: apply and preview must read them and test the
// range exactly, also where neighbouring values are closer than a float can tell apart (beyond
// 2^24) and at the ends of the type, for ranges in stored and in true values of either sign.
TEST_F(ThresholdToolGpu, WideIntegerImagesAreThresholdedExactlyInApplyAndPreview)
{
	struct WideCase
	{
		const char* name;
		PixelType type;
		double first;		 ///< stored value of pixel 0; pixel i holds first + i
		double scale;		 ///< true value = stored / scale
		bool original;		 ///< whether the range is in true values
		double low, high;	 ///< the range
		double storedLow, storedHigh; ///< the stored values it takes, by hand
	};
	constexpr double p24 = 16777216.0;
	constexpr double intMax = 2147483647.0, intMin = -2147483648.0, uintMax = 4294967295.0;
	constexpr int side = thresholdW, count = side * side;
	const WideCase cases[] = {
		{"int beyond 2^24, fractional low end", PixelType::Int, p24 - 100, 1.0, false, p24 + 0.5, p24 + 3, p24 + 1, p24 + 3},
		{"int up to the type's largest", PixelType::Int, intMax - (count - 1), 1.0, false, intMax - 2, 1e12, intMax - 2, intMax},
		{"int from the type's smallest", PixelType::Int, intMin, 1.0, false, -1e12, intMin + 1, intMin, intMin + 1},
		{"int, true values with scale -1", PixelType::Int, p24 - 100, -1.0, true, -(p24 + 2), -p24, p24, p24 + 2},
		{"int, a range between two whole values", PixelType::Int, 0, 1.0, false, 10.2, 10.8, 1, 0},
		{"uint up to the type's largest", PixelType::UInt, uintMax - (count - 1), 1.0, false, uintMax - 1, uintMax, uintMax - 1, uintMax},
		{"uint, a range beyond the type", PixelType::UInt, uintMax - (count - 1), 1.0, false, 5e9, 6e9, 1, 0},
		{"uint, true values with scale -1", PixelType::UInt, 3e9, -1.0, true, -(3e9 + 7), -(3e9 + 5), 3e9 + 5, 3e9 + 7},
	};
	DisplayWidgetMulti display(1, 0, 0, side);
	for (const WideCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<SharedImageSet> image;
		Utils::typeSwitch(c.type,
						  [&]<typename T>()
						  {
							  if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
								  image = makeSet<T>({side, side, 1}, Eigen::Vector3d::Ones(),
													 [&](int x, int y, int) { return T(c.first + x + side * y); }, Data::NONE);
						  });
		ASSERT_TRUE(image);
		image->mem()->setScale(c.scale);
		image->get()->setDirtyMem();
		// Black below the level, so that the preview's red stands alone.
		LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(1.0, 1e12);
		const auto inRange = [&](int x, int y)
		{
			const double stored = c.first + x + side * y;
			return stored >= c.storedLow && stored <= c.storedHigh;
		};
		const RangeMisses misses = thresholdMisses(display, *image, c.original, c.low, c.high, side, inRange);
		EXPECT_EQ(misses.apply, 0) << "apply";
		EXPECT_EQ(misses.preview, 0) << "preview";
	}
}

// The preview obeys the mask as the apply does: a mask of the frame's grid limits it, and one of
// another grid would be stretched over the frame, so nothing is previewed.
TEST_F(ThresholdToolGpu, AMaskLimitsThePreviewAndOneOfAnotherGridShowsNothing)
{
	const auto leftHalf = [](int w)
	{
		auto maskImage = makeLabels({w, w, 1}, Eigen::Vector3d::Ones(), [w](int x, int, int) { return x < w / 2 ? 1 : 0; });
		return ExplicitMask::convert(*maskImage->get()->gl());
	};
	const auto frameGrid = leftHalf(thresholdW), otherGrid = leftHalf(16);
	ASSERT_TRUE(frameGrid && otherGrid);
	struct PreviewMaskCase
	{
		const char* name;
		GlMask* mask;
		int previewedColumns; ///< the preview colours columns 0 … this − 1
	};
	const PreviewMaskCase cases[] = {
		{"no mask", nullptr, thresholdW},
		{"a mask of the frame's grid", frameGrid.get(), thresholdW / 2},
		{"a 16 x 16 mask on the 24 x 24 frame", otherGrid.get(), 0},
	};
	DisplayWidgetMulti display(1, 0, 0, thresholdW);
	auto image = makeSet<std::uint16_t>({thresholdW, thresholdW, 1}, Eigen::Vector3d::Ones(), rampValue, Data::NONE);
	LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(1.0, 1e6);
	auto labels = makeLabels({thresholdW, thresholdW, 1}, Eigen::Vector3d::Ones());
	display.setVisibleData(DataList{image.get()});
	GlView& view = *display.view2D(0)->view();
	for (const PreviewMaskCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
		tool.setTargetLabelMap(image.get(), labels.get());
		tool.setMask(c.mask);
		// Every pixel lies in the range: the mask alone decides what is coloured (red at 70 %).
		tool.setRangeStorage(0.0, 1000.0);
		tool.enable();
		const QImage picture = view.renderImage();
		tool.disable();
		int wrong = 0;
		for (int y = 0; y < thresholdW; ++y)
			for (int x = 0; x < thresholdW; ++x)
				wrong += std::abs(picture.pixelColor(x, y).red() - (x < c.previewedColumns ? 178 : 0)) > 1 ? 1 : 0;
		EXPECT_EQ(wrong, 0);
	}
}

// The host puts another label frame in the place of frame 1 before the apply: one on the image's
// grid takes the range, one off it (another spacing, size or place, or 16-bit) keeps every value it
// has, and the refusal is logged.
TEST_F(ThresholdToolGpu, AFrameTheHostPutOffTheImagesGridIsNotWritten)
{
	struct Row
	{
		const char* name;
		Eigen::Vector3i size;
		Eigen::Vector3d spacing;
		Eigen::Vector3d shift;
		bool sixteenBits;
		bool applied;
	};
	const Row rows[] = {
		{"the same grid", {thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), Eigen::Vector3d::Zero(), false, true},
		{"another spacing", {thresholdW, thresholdH, 1}, Eigen::Vector3d(2.0, 2.0, 1.0), Eigen::Vector3d::Zero(), false,
		 false},
		{"four columns wider", {thresholdW + 4, thresholdH, 1}, Eigen::Vector3d::Ones(), Eigen::Vector3d::Zero(), false,
		 false},
		{"moved by three voxels", {thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), Eigen::Vector3d(3.0, 0.0, 0.0),
		 false, false},
		{"16-bit labels", {thresholdW, thresholdH, 1}, Eigen::Vector3d::Ones(), Eigen::Vector3d::Zero(), true, false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		auto image = threeFrameSet(false);
		auto labels = threeFrameSet(true);
		std::shared_ptr<SharedImage> host =
			row.sixteenBits
				? makeSet<std::uint16_t>(row.size, row.spacing, [](int x, int y, int z) { return topRowsLabel(x, y, z); },
										 Data::LABEL)
					  ->getShared(0)
				: makeLabels(row.size, row.spacing, topRowsLabel)->getShared(0);
		Eigen::Matrix4d pose = labels->get(1)->matrix();
		pose.block<3, 1>(0, 3) += row.shift;
		host->setMatrix(pose);
		ASSERT_TRUE(labels->replace(1, host));
		ThresholdTool tool{DisplayWidgetMultiAdapter()};
		tool.setTargetLabelMap(image.get(), labels.get());
		tool.setActiveLabel(6);
		tool.setRangeStorage(50.0, 120.0);
		Log::Capture capture(Log::Error);
		tool.apply(1);
		const MemImage& after = *labels->mem(1);
		int wrong = 0;
		for (int y = 0; y < row.size.y(); ++y)
			for (int x = 0; x < row.size.x(); ++x)
			{
				const int want = row.applied ? expectedLabel(rampValue(x, y, 0), 50.0, 120.0, topRowsLabel(x, y, 0), 6, -1)
											 : topRowsLabel(x, y, 0);
				wrong += int(after.valueAt(size_t(x + row.size.x() * y))) != want;
			}
		EXPECT_EQ(wrong, 0);
		EXPECT_EQ(capture.messages().empty(), row.applied);
	}
}

// The range is inclusive and exact in stored units. Over a 256 × 256 ramp holding every 16-bit
// value once, each range [b, b + 3] for b from −3 to 5000 (so every lower and every upper bound
// 0 … 5000) labels exactly the values b … b + 3 and changes nothing else.
TEST_F(ThresholdToolGpu, EveryBoundOfASixteenBitRampIsExact)
{
	constexpr int side = 256;
	auto image = makeSet<std::uint16_t>({side, side, 1}, Eigen::Vector3d::Ones(),
										[](int x, int y, int) { return std::uint16_t(x + side * y); }, Data::NONE);
	auto labels = makeLabels({side, side, 1}, Eigen::Vector3d::Ones());
	ThresholdTool tool{DisplayWidgetMultiAdapter()};
	tool.setTargetLabelMap(image.get(), labels.get());
	std::vector<std::uint8_t> model(size_t(side * side), 0);
	std::vector<int> wrong;
	for (int b = -3; b <= 5000; ++b)
	{
		// Neighbouring ranges write different labels, so that each apply shows on its own.
		const auto label = std::uint8_t(1 + (b + 3) % 250);
		tool.setActiveLabel(label);
		tool.setRangeStorage(b, b + 3);
		tool.apply(0);
		for (int v = std::max(b, 0); v <= b + 3; ++v)
			model[size_t(v)] = label;
		const auto& l = labelsOf(*labels);
		if (!std::equal(model.begin(), model.end(), l.pointer()))
		{
			wrong.push_back(b);
			// The next ranges are judged from what the frame holds.
			model.assign(l.pointer(), l.pointer() + l.elementCount());
		}
	}
	std::string first;
	for (size_t i = 0; i < std::min<size_t>(wrong.size(), 10); ++i)
		first += " [" + std::to_string(wrong[i]) + ", " + std::to_string(wrong[i] + 3) + "]";
	EXPECT_TRUE(wrong.empty()) << wrong.size() << " ranges labelled other values than their own, first:" << first;
}

// Ranges with fractional ends, ends beyond the stored type, in true units, and over a float image
// ends that lie between two floats: apply and preview take exactly the stored values v with
// low ≤ v ≤ high (for the float image, the floats between the two double ends).
TEST_F(ThresholdToolGpu, RangeEndsBetweenStoredValuesTakeExactlyTheValuesInside)
{
	// Float values around ends that no float holds exactly: 0.7 and 0.2 are rounded down and up
	// to floats, 1/3 up, 257.3 down; values beyond 2^24, where floats are 2 apart; and about 0 the
	// subnormals ±1.4e-45, −0 and −4.2e-45, which a GPU may flush to zero.
	std::vector<float> floats;
	for (const double d : {0.7, 0.2, 1.0 / 3.0, 257.3, -0.7, 16777217.0, 1e-3, 0.0})
	{
		const float f = float(d);
		for (const float v : {std::nextafter(f, -1e30f), f, std::nextafter(f, 1e30f)})
			floats.push_back(v);
	}
	floats.push_back(-0.0f);
	floats.push_back(-3.0f * std::numeric_limits<float>::denorm_min());
	struct ExactRangeCase
	{
		const char* name;
		bool isFloat;
		bool original;
		double low, high;
	};
	const ExactRangeCase cases[] = {
		{"16-bit, fractional ends", false, false, 256.5, 300.2},
		{"16-bit, one value between fractional ends", false, false, 4095.6, 4096.4},
		{"16-bit, no value between fractional ends", false, false, 4096.2, 4096.8},
		{"16-bit, the top of the type and beyond", false, false, 65533.0, 1e9},
		{"16-bit, from below the type", false, false, -1e9, 2.0},
		{"16-bit, true values with shift 1000", false, true, 257.0 - 1000.0, 261.0 - 1000.0},
		{"float, lower end 0.7 rounded down to a float", true, false, 0.7, 1.0},
		{"float, upper end 0.2 rounded up to a float", true, false, 0.0, 0.2},
		{"float, lower end 1/3", true, false, 1.0 / 3.0, 0.5},
		{"float, upper end 257.3", true, false, 1.0, 257.3},
		{"float, upper end -0.7", true, false, -1.0, -0.7},
		{"float, a lower end between two floats beyond 2^24", true, false, 16777217.0, 1e30},
		{"float, ends beyond the float range", true, false, -1e300, 1e300},
		{"float, up to 0 leaves the subnormal 1.4e-45 out", true, false, -1.0, 0.0},
		{"float, from the subnormal 1.4e-45 leaves 0, -0 and -4.2e-45 out", true, false, 1.4e-45, 1.0},
	};
	constexpr int side = 256;
	DisplayWidgetMulti display(1, 0, 0, side);
	for (const ExactRangeCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto floatValue = [&](int x, int y) { return floats[size_t(x + side * y) % floats.size()]; };
		std::unique_ptr<SharedImageSet> image =
			c.isFloat ? makeSet<float>({side, side, 1}, Eigen::Vector3d::Ones(), [&](int x, int y, int) { return floatValue(x, y); }, Data::NONE)
					  : makeSet<std::uint16_t>({side, side, 1}, Eigen::Vector3d::Ones(),
											   [](int x, int y, int) { return std::uint16_t(x + side * y); }, Data::NONE);
		if (c.original)
		{
			image->mem()->setShift(1000.0);
			image->get()->setDirtyMem();
		}
		const auto stored = [&](int x, int y) { return c.isFloat ? double(floatValue(x, y)) : double(x + side * y); };
		const double storedLow = c.original ? c.low + 1000.0 : c.low, storedHigh = c.original ? c.high + 1000.0 : c.high;
		const auto inRange = [&](int x, int y) { return stored(x, y) >= storedLow && stored(x, y) <= storedHigh; };
		// Black below the level, so that the preview's red stands alone.
		LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(1.0, 1e30);
		const RangeMisses misses = thresholdMisses(display, *image, c.original, c.low, c.high, side, inRange);
		EXPECT_EQ(misses.apply, 0) << "apply, " << misses.inside << " values inside";
		EXPECT_EQ(misses.preview, 0) << "preview, " << misses.inside << " values inside";
	}
}
