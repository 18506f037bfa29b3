// Label fill and outline overlays rendered through a slice view into an offscreen framebuffer:
// known pixels carry the label colour at the opacity, label 0 and the image underneath stay as
// they were, outline pixels lie on label borders only.
#include "PaintTestSupport.h"

#include "interactive/GlIsolineRenderer.h"
#include "interactive/GlLabelRenderer.h"
#include "sdk/core/Log.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/LabelDataComponent.h"

#include <QImage>

#include <filesystem>

using namespace Quorvane;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;

namespace
{
	using LabelOverlayRender = Testing::PaintTest;

	constexpr int overlayW = 40, overlayH = 30;
	constexpr int overlayGrey = 100;

	/// A uniform overlayGrey 2D image shown one view pixel per image pixel.
	std::unique_ptr<SharedImageSet> uniformGreyImage(int slices = 1)
	{
		auto image = makeSet<std::uint8_t>({overlayW, overlayH, slices}, Eigen::Vector3d::Ones(),
										   [](int, int, int) { return std::uint8_t(overlayGrey); }, Data::NONE);
		LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(255.0, 127.5);
		return image;
	}

	/// Label 2 in the box x 10..29, y 8..21; label 5 in x 33..36, y 2..5; 0 elsewhere.
	std::uint8_t labelBoxes(int x, int y, int)
	{
		if (x >= 10 && x <= 29 && y >= 8 && y <= 21)
			return 2;
		if (x >= 33 && x <= 36 && y >= 2 && y <= 5)
			return 5;
		return 0;
	}

	/// Chessboard distance in screen pixels from screen pixel (x, y) to the nearest screen pixel
	/// showing another label, at `zoom` screen pixels per voxel (up to 4).
	int screenBorderDistance(int x, int y, int zoom)
	{
		const auto labelAt = [zoom](int px, int py)
		{
			const bool outside = px < 0 || py < 0 || px >= overlayW * zoom || py >= overlayH * zoom;
			return outside ? 0 : labelBoxes(px / zoom, py / zoom, 0);
		};
		const int own = labelAt(x, y);
		for (int r = 1; r <= 4; ++r)
			for (int dy = -r; dy <= r; ++dy)
				for (int dx = -r; dx <= r; ++dx)
					if (labelAt(x + dx, y + dy) != own)
						return r;
		return 5;
	}

	bool nearColour(const QColor& c, double r, double g, double b, double tolerance = 1.5)
	{
		return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
			   std::abs(c.blue() - b) <= tolerance;
	}
}

TEST_F(LabelOverlayRender, FillBlendsTheLabelColourAtTheOpacityAndLeavesLabelZero)
{
	auto image = uniformGreyImage();
	auto labels = makeLabels({overlayW, overlayH, 1}, Eigen::Vector3d::Ones(), labelBoxes);
	GlSliceView view(overlayW, overlayH);
	view.setImageData(image.get());
	GlLabelRenderer renderer(labels->get());
	EXPECT_EQ(renderer.typeName(), "GlLabelRenderer");
	EXPECT_TRUE(renderer.bounds().isEmpty());
	// Default table: 255 entries, label 255 yellow.
	ASSERT_EQ(renderer.colors().size(), 255u);
	EXPECT_EQ(renderer.colors()[254], Eigen::Vector3f(1.0f, 1.0f, 0.0f));
	std::vector<Eigen::Vector3f> colors(255, Eigen::Vector3f(0.0f, 0.0f, 1.0f));
	colors[1] = Eigen::Vector3f(1.0f, 0.0f, 0.0f);
	colors[4] = Eigen::Vector3f(0.0f, 1.0f, 0.0f);
	renderer.setColors(colors);
	renderer.setOpacity(0.5);
	view.addObject(&renderer);

	QImage picture = view.renderImage();
	ASSERT_FALSE(picture.isNull());
	for (int y = 0; y < overlayH; ++y)
		for (int x = 0; x < overlayW; ++x)
		{
			const QColor c = picture.pixelColor(x, y);
			const int label = labelBoxes(x, y, 0);
			if (label == 2)
				ASSERT_TRUE(nearColour(c, 0.5 * 255 + 0.5 * overlayGrey, 0.5 * overlayGrey, 0.5 * overlayGrey)) << x << ", " << y << ": " << c.name().toStdString();
			else if (label == 5)
				ASSERT_TRUE(nearColour(c, 0.5 * overlayGrey, 0.5 * 255 + 0.5 * overlayGrey, 0.5 * overlayGrey)) << x << ", " << y;
			else
				ASSERT_TRUE(nearColour(c, overlayGrey, overlayGrey, overlayGrey)) << x << ", " << y;
		}

	// Opacity 0 still draws, invisibly.
	renderer.setOpacity(0.0);
	picture = view.renderImage();
	EXPECT_TRUE(nearColour(picture.pixelColor(15, 15), overlayGrey, overlayGrey, overlayGrey));

	// A label data component takes precedence over the own list; clearing it brings the list back.
	LabelDataComponent component;
	component.setLabelColor(2, Eigen::Vector4d(0.0, 0.0, 1.0, 1.0));
	renderer.setOpacity(1.0);
	renderer.setLabelDataComponent(&component);
	picture = view.renderImage();
	EXPECT_TRUE(nearColour(picture.pixelColor(15, 15), 0, 0, 255));
	// Label 5 has no configuration: transparent in the component's colour map.
	EXPECT_TRUE(nearColour(picture.pixelColor(34, 3), overlayGrey, overlayGrey, overlayGrey));
	renderer.setLabelDataComponent(nullptr);
	picture = view.renderImage();
	EXPECT_TRUE(nearColour(picture.pixelColor(15, 15), 255, 0, 0));

	// An empty colour list is refused.
	Log::Capture capture(Log::Error);
	renderer.setColors({});
	EXPECT_TRUE(capture.contains("Can not assign empty color map."));
	EXPECT_EQ(renderer.colors().size(), 255u);
}

TEST_F(LabelOverlayRender, FillOfAVolumeFollowsTheSliceThroughIt)
{
	const int slices = 5;
	auto image = uniformGreyImage(slices);
	// Label z + 1 on slice z, in the middle box only.
	auto labels = makeLabels({overlayW, overlayH, slices}, Eigen::Vector3d::Ones(),
							 [](int x, int y, int z) { return std::uint8_t(labelBoxes(x, y, 0) == 2 ? z + 1 : 0); });
	GlSliceView view(overlayW, overlayH);
	view.setImageData(image.get());
	GlLabelRenderer renderer(labels->get());
	std::vector<Eigen::Vector3f> colors(255, Eigen::Vector3f::Zero());
	for (int z = 0; z < slices; ++z)
		colors[z] = Eigen::Vector3f(float(z + 1) / slices, 0.0f, 0.0f);
	renderer.setColors(colors);
	view.addObject(&renderer);
	for (int z = 0; z < slices; ++z)
	{
		ASSERT_TRUE(view.setCurrentSlice(z));
		const QImage picture = view.renderImage();
		EXPECT_TRUE(nearColour(picture.pixelColor(15, 15), 255.0 * (z + 1) / slices, 0, 0)) << z;
		EXPECT_TRUE(nearColour(picture.pixelColor(2, 2), overlayGrey, overlayGrey, overlayGrey));
	}
	// A 2D frame afterwards rebuilds the program without the 3D define.
	auto flat = makeLabels({overlayW, overlayH, 1}, Eigen::Vector3d::Ones(), labelBoxes);
	auto flatImage = uniformGreyImage();
	view.setImageData(flatImage.get());
	renderer.setLabelMap(flat->get());
	const QImage picture = view.renderImage();
	EXPECT_TRUE(nearColour(picture.pixelColor(15, 15), 0.4 * 255, 0, 0));
}

TEST_F(LabelOverlayRender, OutlineLiesOnLabelBordersAtItsWidthInScreenPixels)
{
	auto image = uniformGreyImage();
	auto labels = makeLabels({overlayW, overlayH, 1}, Eigen::Vector3d::Ones(), labelBoxes);
	GlIsolineRenderer renderer(labels->get());
	EXPECT_EQ(renderer.typeName(), "GlIsolineRenderer");
	const std::vector<Eigen::Vector4f> table = renderer.colors();
	ASSERT_EQ(table.size(), 256u);
	EXPECT_EQ(table[0], Eigen::Vector4f::Zero());
	EXPECT_EQ(table[255], Eigen::Vector4f(1.0f, 1.0f, 0.0f, 1.0f));
	EXPECT_EQ(renderer.thicknessPx(), 2.0);
	std::vector<Eigen::Vector4f> colors(255, Eigen::Vector4f(0.0f, 0.0f, 1.0f, 1.0f));
	colors[1] = Eigen::Vector4f(1.0f, 0.0f, 0.0f, 1.0f);
	renderer.setColors(colors);

	for (const int zoom : {1, 3})
	{
		SCOPED_TRACE(zoom);
		GlSliceView view(overlayW * zoom, overlayH * zoom);
		view.setImageData(image.get());
		view.addObject(&renderer);
		const QImage picture = view.renderImage();
		const std::filesystem::path outDir = std::filesystem::path(QUORVANE_FIXTURE_DIR).parent_path() / "test-output";
		std::filesystem::create_directories(outDir);
		picture.save(QString::fromStdString((outDir / ("label-outline-zoom" + std::to_string(zoom) + ".png")).string()));
		int outlined = 0;
		for (int py = 0; py < overlayH * zoom; ++py)
			for (int px = 0; px < overlayW * zoom; ++px)
			{
				const QColor c = picture.pixelColor(px, py);
				const int x = px / zoom, y = py / zoom;
				const int label = labelBoxes(x, y, 0);
				// Screen pixels whose whole 2-pixel disk stays inside their region are not outlined; those
				// next to another region are.
				const int screenDistance = screenBorderDistance(px, py, zoom);
				if (label == 0 || screenDistance > 2)
					ASSERT_TRUE(nearColour(c, overlayGrey, overlayGrey, overlayGrey)) << px << ", " << py;
				else if (screenDistance <= 1)
				{
					ASSERT_TRUE(label == 2 ? nearColour(c, 255, 0, 0) : nearColour(c, 0, 0, 255)) << px << ", " << py;
					++outlined;
				}
			}
		EXPECT_GT(outlined, 60 * zoom);
		view.removeObject(&renderer);
	}

	// One colour after the transparent entry outlines every label in it.
	renderer.setColors({Eigen::Vector4f(0.0f, 1.0f, 0.0f, 1.0f)});
	EXPECT_EQ(renderer.colors().size(), 2u);
	GlSliceView view(overlayW, overlayH);
	view.setImageData(image.get());
	view.addObject(&renderer);
	const QImage picture = view.renderImage();
	EXPECT_TRUE(nearColour(picture.pixelColor(10, 15), 0, 255, 0));
	EXPECT_TRUE(nearColour(picture.pixelColor(33, 3), 0, 255, 0));
	EXPECT_TRUE(nearColour(picture.pixelColor(20, 15), overlayGrey, overlayGrey, overlayGrey));
}

TEST_F(LabelOverlayRender, OutlineIgnoringTheMatrixFollowsTheImageSpace)
{
	auto image = uniformGreyImage();
	auto labels = makeLabels({overlayW, overlayH, 1}, Eigen::Vector3d::Ones(), labelBoxes);
	// The label frame is moved 100 mm away: with its pose it lies off the view; ignoring the pose
	// it is drawn where the image is.
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 100.0;
	labels->setMatrix(moved);
	GlIsolineRenderer renderer(labels->get());
	GlSliceView view(overlayW, overlayH);
	view.setImageData(image.get());
	view.addObject(&renderer);
	QImage picture = view.renderImage();
	EXPECT_TRUE(nearColour(picture.pixelColor(10, 15), overlayGrey, overlayGrey, overlayGrey));
	renderer.setIgnoreMatrix(true);
	picture = view.renderImage();
	EXPECT_FALSE(nearColour(picture.pixelColor(10, 15), overlayGrey, overlayGrey, overlayGrey));
	EXPECT_TRUE(nearColour(picture.pixelColor(20, 15), overlayGrey, overlayGrey, overlayGrey));
}

TEST_F(LabelOverlayRender, OutlineRefusesFramesThatAreNotUnsignedByte)
{
	auto wide = makeSet<std::uint16_t>({4, 4, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 1; }, Data::LABEL);
	Log::Capture capture(Log::Error);
	GlIsolineRenderer renderer(wide->get());
	EXPECT_TRUE(capture.contains("This class only supports label images of type unsigned byte."));
	EXPECT_EQ(renderer.labelMap(), nullptr);
}
