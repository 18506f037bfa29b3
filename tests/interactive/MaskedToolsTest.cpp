// The label painter and the threshold tool under a mask: a mask of the frame's grid limits what
// they write; one of another grid (set for another frame, or made for another image) is refused
// with an error naming both sizes, and nothing is written.
#include "PaintTestSupport.h"

#include "interactive/LabelPainter.h"
#include "interactive/ThresholdTool.h"
#include "sdk/core/Log.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/ExplicitMask.h"

using namespace Quorvane;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;

namespace
{
	using MaskedToolsGpu = Testing::PaintTest;

	/// One set holding a square frame of each width.
	std::unique_ptr<SharedImageSet> maskedToolsFrames(const std::vector<int>& widths, bool labels)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (const int w : widths)
		{
			auto one = labels ? makeLabels({w, w, 1}, Eigen::Vector3d::Ones())
							  : makeSet<float>({w, w, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 100.0f; }, Data::NONE);
			set->add(one->getShared(0));
		}
		set->setModality(labels ? Data::LABEL : Data::NONE);
		return set;
	}
}

TEST_F(MaskedToolsGpu, AMaskLimitsAFrameOfItsGridAndIsRefusedOnAnyOther)
{
	// Frames 0 and 2 are 16 × 16, frame 1 is 24 × 24. The masks admit columns 0 to 5 of their
	// own grid. The painter strokes along row 8 with radius 3, the threshold tool takes every
	// pixel: with a fitting mask exactly the admitted part is labelled 1.
	const std::vector<int> widths{16, 24, 16};
	const auto firstColumns = [](int w)
	{
		return ExplicitMask::convert(labelsOf(*makeLabels({w, w, 1}, Eigen::Vector3d::Ones(),
														  [](int x, int, int) { return std::uint8_t(x < 6 ? 1 : 0); })));
	};
	const auto mask8 = firstColumns(8), mask16 = firstColumns(16);
	struct Case
	{
		const char* name;
		const ExplicitMask* mask;
		int frame;
		const char* error; // null: the mask fits
	};
	const Case cases[] = {
		{"16 x 16 mask on frame 0", mask16.get(), 0, nullptr},
		{"16 x 16 mask on frame 2", mask16.get(), 2, nullptr},
		{"8 x 8 mask on frame 0", mask8.get(), 0, "(8x8x1) does not fit {} frame 0 (16x16x1): nothing is {}"},
		{"16 x 16 mask on frame 1", mask16.get(), 1, "(16x16x1) does not fit {} frame 1 (24x24x1): nothing is {}"},
	};
	for (const bool painter : {true, false})
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << (painter ? "painter, " : "threshold tool, ") << c.name);
			auto image = maskedToolsFrames(widths, false);
			auto labels = maskedToolsFrames(widths, true);
			image->selection().setFocus(c.frame);
			labels->selection().setFocus(c.frame);
			GlMask* mask = const_cast<ExplicitMask*>(c.mask);
			const int w = widths[size_t(c.frame)];
			Log::Capture capture(Log::Error);
			bool reported = true;
			if (painter)
			{
				Seg::LabelPainter tool;
				ASSERT_TRUE(tool.setCurrent(image.get(), labels.get()));
				tool.setMask(mask);
				tool.setRadiusPixels(3.0f);
				const SharedImage& frame = *image->get(c.frame);
				reported = tool.paint(frame.pixelToWorld({0.0, 8.0, 0.0}), frame.pixelToWorld({w - 1.0, 8.0, 0.0}));
			}
			else
			{
				Seg::ThresholdTool tool{DisplayWidgetMultiAdapter()};
				tool.setTargetLabelMap(image.get(), labels.get());
				tool.setMask(mask);
				tool.setRangeStorage(0.0, 1000.0);
				tool.apply(c.frame);
			}
			const auto& result = labelsOf(*labels, c.frame);
			int wrong = 0;
			for (int y = 0; y < w; ++y)
				for (int x = 0; x < w; ++x)
				{
					// Rows 3 away from the stroke lie on the tube's surface: either way.
					if (painter && std::abs(y - 8) == 3)
						continue;
					const bool reached = !painter || std::abs(y - 8) < 3;
					const int want = c.error == nullptr && reached && x < 6 ? 1 : 0;
					wrong += result.at(x, y) != want;
				}
			EXPECT_EQ(wrong, 0);
			EXPECT_EQ(reported, !painter || c.error == nullptr) << "the stroke's result";
			if (c.error)
			{
				std::string expected = c.error;
				const std::string frameKind = painter ? "label" : "image", action = painter ? "painted" : "labelled";
				expected.replace(expected.find("{}"), 2, frameKind);
				expected.replace(expected.find("{}"), 2, action);
				EXPECT_TRUE(capture.contains(expected)) << expected;
			}
			else
				EXPECT_FALSE(capture.contains("does not fit"));
		}
}
