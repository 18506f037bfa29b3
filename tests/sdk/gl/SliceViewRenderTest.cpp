/*
 * Renders slices through GlSliceView and compares single pixels with grey values or colours
 * computed from the image data. Each view is as large as its image, so a view pixel can be checked
 * against the image pixel with the same coordinates. Two tests read sample images from disk and
 * set the window and level before drawing; the third builds a tiny label map in memory.
 */
#include "GlTestSupport.h"

#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <QTemporaryDir>

#include <cmath>
#include <filesystem>

using namespace Quorvane;

namespace
{
	// The tests that read from here need the sample images installed at this path; without them
	// they fail and are not skipped.
	const std::filesystem::path sampleDir = "/usr/share/doc/insighttoolkit5-examples/examples/Data";

	/// Grey value a window/level mapping gives a stored uint8 value, in 0..255.
	double expectedGrey(double value, double window, double level)
	{
		// Window 120 and level 100 map 40 to 0, 100 to 127.5 and 160 to 255; values outside 40 to
		// 160 are clamped.
		return std::clamp((value - (level - window / 2)) / window, 0.0, 1.0) * 255.0;
	}

	class SliceViewRender : public Testing::GlTest
	{
	protected:
		// A failed read records the error text and returns null, so callers must assert the result
		// before they use it.
		std::unique_ptr<SharedImageSet> read(const std::string& name)
		{
			auto r = ImageFileIO::read(sampleDir / name);
			EXPECT_TRUE(r) << r.error();
			return r ? std::move(r.value()) : nullptr;
		}
	};
}

TEST_F(SliceViewRender, MrSliceWithWindowLevelAndALineOverIt)
{
	auto set = read("BrainProtonDensitySlice.png");
	ASSERT_TRUE(set);
	// static_cast checks nothing at run time, so this relies on the sample holding unsigned 8-bit
	// pixels.
	const auto& image = static_cast<const TypedImage<std::uint8_t>&>(*set->mem());
	const int w = image.descriptor().width, h = image.descriptor().height;
	ASSERT_EQ(Eigen::Vector2i(w, h), Eigen::Vector2i(181, 217));
	const double window = 120.0, level = 100.0;
	LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*set).setWindowLevel(window, level);

	// One view pixel per image pixel, so view pixel (x, y) shows image pixel (x, y).
	GlSliceView view(w, h);
	view.setImageData(set.get());
	const int lineRow = 40;
	SharedImage& frame = *set->get();
	// Going through pixelToWorld puts the line on row 40 whatever spacing and origin the image
	// has.
	GlLine line(frame.pixelToWorld({20, lineRow, 0}), frame.pixelToWorld({160, lineRow, 0}));
	line.setColor(Eigen::Vector3d(1.0, 0.0, 0.0));
	view.addObject(&line);

	const QImage rendered = view.renderImage();
	ASSERT_FALSE(rendered.isNull());
	ASSERT_EQ(rendered.size(), QSize(w, h));

	int checked = 0, saturatedLow = 0, saturatedHigh = 0, midRange = 0;
	for (int y = 0; y < h; y += 3)
		for (int x = 0; x < w; x += 3)
		{
			if (y == lineRow)
				continue;
			const double value = image.at(x, y);
			const QColor c = rendered.pixelColor(x, y);
			const double expected = expectedGrey(value, window, level);
			// One grey level of tolerance absorbs the rounding to 8 bits.
			ASSERT_NEAR(c.red(), expected, 1.0) << "pixel " << x << ", " << y << " value " << value;
			ASSERT_EQ(c.red(), c.green());
			ASSERT_EQ(c.red(), c.blue());
			++checked;
			saturatedLow += expected == 0.0;
			saturatedHigh += expected == 255.0;
			midRange += expected > 0.0 && expected < 255.0;
		}
	// The sample covers every part of the mapping.
	EXPECT_GT(saturatedLow, 100);
	EXPECT_GT(saturatedHigh, 100);
	EXPECT_GT(midRange, 100);
	// Every third pixel gives 61 columns × 73 rows = 4453 samples.
	EXPECT_GT(checked, 4000);

	// Stays 5 pixels clear of the line's ends at 20 and 160, so the exact drawing of the ends does
	// not matter.
	for (int x = 25; x <= 155; ++x)
		ASSERT_EQ(rendered.pixelColor(x, lineRow), QColor(255, 0, 0)) << "line pixel " << x;
	// Beyond its ends the row shows the image again.
	EXPECT_NEAR(rendered.pixelColor(5, lineRow).red(), expectedGrey(image.at(5, lineRow), window, level), 1.0);
	EXPECT_NEAR(rendered.pixelColor(175, lineRow).green(), expectedGrey(image.at(175, lineRow), window, level), 1.0);

	QTemporaryDir dir;
	const std::string path = (std::filesystem::path(dir.path().toStdString()) / "slice.png").string();
	ASSERT_TRUE(view.saveImage(path));
	QImage saved(QString::fromStdString(path));
	ASSERT_FALSE(saved.isNull());
	// The saved file has to contain the overlaid line too, not just the image.
	EXPECT_EQ(saved.pixelColor(90, lineRow), QColor(255, 0, 0));
}

TEST_F(SliceViewRender, SlicesOfAVolumeFollowTheCurrentSlice)
{
	auto set = read("BrainProtonDensity3Slices.mha");
	ASSERT_TRUE(set);
	const ImageDescriptor d = set->mem()->descriptor();
	ASSERT_EQ(d.slices, 3);
	const double lo = set->mem()->range()[0], hi = set->mem()->range()[1];
	// Window and level span exactly the volume's range, in original values. The conversion from
	// stored values is linear, so shift and scale cancel, and the expected grey below can be
	// computed from stored values alone.
	LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*set).setWindowLevel(
		d.storageToOriginal(hi) - d.storageToOriginal(lo), (d.storageToOriginal(hi) + d.storageToOriginal(lo)) / 2);

	// Square pixels assumed by the one-to-one view below.
	ASSERT_DOUBLE_EQ(d.spacing.x(), d.spacing.y());
	GlSliceView view(d.width, d.height);
	view.setImageData(set.get(), 2);
	EXPECT_EQ(view.slice().numberOfSlices(), 3);
	// The view starts on the middle slice, index 1 of 0 to 2. Index 3 is one past the end; it is
	// refused and leaves the current slice alone.
	EXPECT_EQ(view.slice().currentSlice(), 1);
	EXPECT_FALSE(view.setCurrentSlice(3));
	EXPECT_EQ(view.slice().currentSlice(), 1);

	// Neither slice is the initial one, so both pictures depend on the change taking effect.
	for (int z : {0, 2})
	{
		ASSERT_TRUE(view.setCurrentSlice(z));
		EXPECT_EQ(view.slice().currentSlice(), z);
		const QImage rendered = view.renderImage();
		ASSERT_FALSE(rendered.isNull());
		int mismatches = 0;
		for (int y = 0; y < d.height; y += 4)
			for (int x = 0; x < d.width; x += 4)
			{
				const double v = set->mem()->value(x, y, z);
				const double expected = (v - lo) / (hi - lo) * 255.0;
				mismatches += std::abs(rendered.pixelColor(x, y).red() - expected) > 1.0;
			}
		EXPECT_EQ(mismatches, 0) << "slice " << z;
	}
}

TEST_F(SliceViewRender, LabelMapsShowTheirLabelColoursOverTheBackground)
{
	auto labels = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 4, 2));
	labels->at(1, 0) = 1;
	labels->at(3, 1) = 2;
	// The set takes over the image here; labels is empty afterwards and must not be used again.
	SharedImageSet set{std::shared_ptr<MemImage>(std::move(labels))};
	set.setModality(Data::LABEL);
	auto& config = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(set);
	config.setLabelColor(1, {0.0, 1.0, 0.0, 1.0});
	config.setLabelColor(2, {0.0, 0.0, 1.0, 1.0});

	GlSliceView view(4, 2);
	view.setBackgroundColor({0.5, 0.5, 0.5, 1.0});
	view.setImageData(&set);
	const QImage rendered = view.renderImage();
	ASSERT_FALSE(rendered.isNull());
	EXPECT_EQ(rendered.pixelColor(1, 0), QColor(0, 255, 0));
	EXPECT_EQ(rendered.pixelColor(3, 1), QColor(0, 0, 255));
	// Voxels with value 0 let the background through: 0.5 × 255 = 127.5, rounded to 128.
	EXPECT_EQ(rendered.pixelColor(0, 0), QColor(128, 128, 128));
}
